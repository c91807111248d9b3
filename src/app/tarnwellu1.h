#pragma once

#include "imageview.h"
#include "offthread.h"
#include "picture.h"
#include "programfacts.h"
#include "ui_tarnwellu1.h"
#include "windowplacement.h"

#include <QFileDialog>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

// The window module's constants; their values are the build's (programfacts.h).
inline constexpr const char* sPrgmName = tarnwell::facts::programName;
inline constexpr const char* sVers = tarnwell::facts::versionText;
using tarnwell::sIniFileName; // the settings store's own
inline constexpr const char* sRawImageFileName = tarnwell::facts::photographName;

// sPrgmName, ", version ", sVers: "Tarnwell, version 25 Jan 19".
inline QString windowCaption() {
    return QString::fromUtf8(tarnwell::facts::caption);
}

// Defined by the window tests only, which read the private fields through it.
struct WindowTestAccess;

// What the window does with itself once FormClose has run.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

// The main window. Its controls come from the layout tarnwellu1.ui; all of
// its behaviour is in the handlers below, each run inside the error report
// boundary. The Qt event hooks only forward to them.
class TTarnwellf1 : public QWidget, public Ui::TTarnwellf1 {
    Q_OBJECT
public:
    // iniPath is the settings file; the program uses the one beside its
    // executable, tests pass their own.
    explicit TTarnwellf1(std::string iniPath, QWidget* parent = nullptr);
    ~TTarnwellf1() override;

    // The window's file dialogs, made on first use. Nothing opens them, and
    // making them at start-up would cost more than the rest of the start-up
    // (bench/README.md, "Start-up and window").
    QFileDialog* OpenDialog1();
    QFileDialog* SaveDialog1();

    // The handlers. Each may throw; runHandler (errorreport.h) reports it.
    // Shows imgDest and writes the raw picture, channels rotated, over the raw
    // view's extent into imgDest's picture.
    void buFillDestImgClick(QObject* Sender);
    // A close request, as from the frame's close button.
    void buQuitClick(QObject* Sender);
    // Does nothing.
    void buSaveDestImageClick(QObject* Sender);
    // Sizes imgRaw to 146 x 120, loads the photograph sRawImageFileName from
    // the current folder into it, and brings imgDest and its picture to
    // imgRaw's size.
    void buLoadRawImageClick(QObject* Sender);
    // Stores the window's placement in the settings file. When that throws,
    // the close is abandoned and the window stays open.
    void FormClose(QObject* Sender, TCloseAction& CloseAction);
    // Runs inside construction, while the window is hidden: caption and
    // application title, the stored placement, stretched and proportional
    // views, imgDest at imgRaw's size, bmDest made and copied into imgDest's
    // picture, imgDest hidden. An error skips the rest of it.
    void FormCreate(QObject* Sender);

    // Decodes the JPEG file sWhatFile (relative names resolve against the
    // current directory) into imgTmp's picture; on failure the picture is unchanged.
    // The decode runs off the window's thread, which meanwhile keeps the window
    // painted and answering the desktop; clicks and close requests made during it
    // take effect after it, in their order (offthread.h).
    void LoadImageFromFile(tarnwell::ImageView* imgTmp, const std::string& sWhatFile);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend struct WindowTestAccess;

    void centreQuitButton();
    // Wires a button's click to its handler, held back while a load runs.
    void connectClick(QPushButton* button, void (TTarnwellf1::*handler)(QObject*));
    // A close held back during a load: asked again now, unless an error report
    // is up, which blocks the window as it would have blocked the close itself.
    void closeHeldDuringLoad();

    std::uint8_t bTmp = 0;
    std::unique_ptr<tarnwell::Picture> bmDest;
    std::int32_t iImgRawWidth = 0;
    std::int32_t iImgRawHeight = 0;
    std::string iniPath_;
    // Where FormCreate put the window; a close stores it where the window
    // system cannot tell the window's position (windowposition.h).
    QPoint requestedPosition_;
    QFileDialog* openDialog_ = nullptr;
    QFileDialog* saveDialog_ = nullptr;
    tarnwell::HeldRequests held_{this};
};

// The one main window, set before any of its construction code runs.
extern TTarnwellf1* Tarnwellf1;
