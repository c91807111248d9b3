#pragma once

#include "imageview.h"
#include "picture.h"
#include "programfacts.h"
#include "ui_tarnwellu1.h"

#include <QFileDialog>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

// The window module's constants; their values are the build's (programfacts.h).
inline constexpr const char* sPrgmName = tarnwell::facts::programName;
inline constexpr const char* sVers = tarnwell::facts::versionText;
inline constexpr const char* sIniFileName = tarnwell::facts::settingsFileName;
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

    // The window's file dialogs. Nothing opens them, so they are made on first
    // use only: making them costs more than the rest of the start-up together.
    QFileDialog* OpenDialog1();
    QFileDialog* SaveDialog1();

    void buFillDestImgClick(QObject* Sender);
    void buQuitClick(QObject* Sender);
    void buSaveDestImageClick(QObject* Sender);
    void buLoadRawImageClick(QObject* Sender);
    void FormClose(QObject* Sender, TCloseAction& CloseAction);
    void FormCreate(QObject* Sender);

    // Decodes the JPEG file sWhatFile (relative names resolve against the
    // current directory) into imgTmp's picture; on failure the picture is unchanged.
    void LoadImageFromFile(tarnwell::ImageView* imgTmp, const std::string& sWhatFile);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend struct WindowTestAccess;

    void centreQuitButton();

    std::uint8_t bTmp = 0;
    std::unique_ptr<tarnwell::Picture> bmDest;
    std::int32_t iImgRawWidth = 0;
    std::int32_t iImgRawHeight = 0;
    std::string iniPath_;
    QPoint requestedPosition_;
    QFileDialog* openDialog_ = nullptr;
    QFileDialog* saveDialog_ = nullptr;
};

// The one main window, set before any of its construction code runs.
extern TTarnwellf1* Tarnwellf1;
