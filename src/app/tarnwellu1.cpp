#include "tarnwellu1.h"

#include "busycursor.h"
#include "color.h"
#include "errorreport.h"
#include "jpegdecoder.h"
#include "windowplacement.h"
#include "windowposition.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <utility>

using tarnwell::Blue;
using tarnwell::Green;
using tarnwell::Red;
using tarnwell::RGBToColor;
using tarnwell::runHandler;
using tarnwell::TGraphicsColor;

TTarnwellf1* Tarnwellf1 = nullptr;

namespace {
constexpr int kRawViewHeight = 120;
constexpr int kRawViewWidth = 146;
// Where the layout puts the window before its stored placement is applied.
constexpr QPoint kLayoutPosition{618, 221};
} // namespace

TTarnwellf1::TTarnwellf1(std::string iniPath, QWidget* parent)
    : QWidget(parent), iniPath_(std::move(iniPath)) {
    ::Tarnwellf1 = this;
    setupUi(this);
    move(kLayoutPosition);
    // The window system's smallest window: a stored size of 0 or less comes out
    // as this instead of a window that is never mapped and cannot be closed.
    setMinimumSize(1, 1);

    connectClick(buQuit, &TTarnwellf1::buQuitClick);
    connectClick(buLoadRawImage, &TTarnwellf1::buLoadRawImageClick);
    connectClick(buFillDestImg, &TTarnwellf1::buFillDestImgClick);
    connectClick(buSaveDestImage, &TTarnwellf1::buSaveDestImageClick);

    // An error in FormCreate skips the rest of it; the window is still made and shown.
    runHandler([this] { FormCreate(this); });
    // Where the window was asked to go: the stored placement, or the layout's
    // when that could not be read.
    requestedPosition_ = pos();
    tarnwell::placeHiddenFrame(*this, requestedPosition_);
    centreQuitButton();
    buQuit->setFocus();
}

TTarnwellf1::~TTarnwellf1() {
    if (::Tarnwellf1 == this) {
        ::Tarnwellf1 = nullptr;
    }
}

QFileDialog* TTarnwellf1::OpenDialog1() {
    if (!openDialog_) {
        openDialog_ = new QFileDialog(this);
    }
    return openDialog_;
}

QFileDialog* TTarnwellf1::SaveDialog1() {
    if (!saveDialog_) {
        saveDialog_ = new QFileDialog(this);
        saveDialog_->setAcceptMode(QFileDialog::AcceptSave);
    }
    return saveDialog_;
}

void TTarnwellf1::FormCreate(QObject* /*Sender*/) {
    ::Tarnwellf1->setWindowTitle(windowCaption());
    // The application title captions the error reports. It is deliberately not
    // the display name, which Qt would append to every window title.
    QCoreApplication::setApplicationName(sPrgmName);

    const tarnwell::WindowPlacement placement = tarnwell::ReadWindowPlacement(iniPath_);
    ::Tarnwellf1->resize(::Tarnwellf1->width(), std::max(placement.Height, 0));
    ::Tarnwellf1->resize(std::max(placement.Width, 0), ::Tarnwellf1->height());
    ::Tarnwellf1->move(::Tarnwellf1->x(), tarnwell::positionTheWindowSystemTakes(
                                              placement.Top, ::Tarnwellf1->height()));
    ::Tarnwellf1->move(
        tarnwell::positionTheWindowSystemTakes(placement.Left, ::Tarnwellf1->width()),
        ::Tarnwellf1->y());

    imgRaw->setStretch(true);
    imgRaw->setProportional(true);
    imgDest->setStretch(true);
    imgDest->setProportional(true);

    iImgRawHeight = imgRaw->height();
    iImgRawWidth = imgRaw->width();
    imgDest->resize(imgDest->width(), iImgRawHeight);
    imgDest->resize(iImgRawWidth, imgDest->height());

    bmDest = std::make_unique<tarnwell::Picture>();
    bmDest->bitmap().setHeight(iImgRawHeight);
    bmDest->bitmap().setWidth(iImgRawWidth);
    imgDest->picture().assign(*bmDest);
    imgDest->hide();
}

void TTarnwellf1::FormClose(QObject* /*Sender*/, TCloseAction& /*CloseAction*/) {
    const QPoint position = tarnwell::positionToStore(*::Tarnwellf1, requestedPosition_);
    tarnwell::WriteWindowPlacement(iniPath_, ::Tarnwellf1->height(), ::Tarnwellf1->width(),
                                   position.y(), position.x());
}

void TTarnwellf1::buQuitClick(QObject* /*Sender*/) {
    close();
}

void TTarnwellf1::buSaveDestImageClick(QObject* /*Sender*/) {}

void TTarnwellf1::buLoadRawImageClick(QObject* /*Sender*/) {
    // The window repaints while the file is read and decoded, but takes no input.
    const tarnwell::BusyCursor busy;
    imgRaw->resize(imgRaw->width(), kRawViewHeight);
    imgRaw->resize(kRawViewWidth, imgRaw->height());
    const std::string sFileName = sRawImageFileName;
    LoadImageFromFile(imgRaw, sFileName);

    // The destination takes the raw view's size, never the picture's.
    tarnwell::Picture& destination = imgDest->picture().bitmap();
    destination.setHeight(imgRaw->height());
    destination.setWidth(imgRaw->width());
    imgDest->resize(imgDest->width(), imgRaw->height());
    imgDest->resize(imgRaw->width(), imgDest->height());
}

void TTarnwellf1::LoadImageFromFile(tarnwell::ImageView* imgTmp, const std::string& sWhatFile) {
    // The temporary graphic is released when it goes out of scope, on every path.
    tarnwell::Picture JpegImage;
    QImage decoded;
    {
        const tarnwell::HeldRequests::Hold hold(held_);
        tarnwell::runOffTheWindowThread([&] { decoded = tarnwell::loadJpegFile(sWhatFile); });
    }
    // The pixels pass on shared, never copied: one picture's memory at a time.
    JpegImage.setJpegImage(std::exchange(decoded, QImage()));
    imgTmp->picture().assign(JpegImage);
}

void TTarnwellf1::buFillDestImgClick(QObject* /*Sender*/) {
    imgDest->setVisible(true);
    // The extent is the raw view's size, not its picture's: positions outside
    // the picture read as CLR_INVALID and come out white.
    const int H = imgRaw->height();
    for (int iY = 0; iY < H; ++iY) {
        const int W = imgRaw->width();
        for (int iX = 0; iX < W; ++iX) {
            TGraphicsColor clPixel = imgRaw->picture().bitmap().pixel(iX, iY);
            std::uint8_t bCompRed = Red(clPixel);
            std::uint8_t bCompGreen = Green(clPixel);
            std::uint8_t bCompBlue = Blue(clPixel);
            bTmp = bCompRed;
            bCompRed = bCompGreen;
            bCompGreen = bCompBlue;
            bCompBlue = bTmp;
            clPixel = RGBToColor(bCompRed, bCompGreen, bCompBlue);
            imgDest->picture().bitmap().setPixel(iX, iY, clPixel);
        }
    }
}

void TTarnwellf1::closeEvent(QCloseEvent* event) {
    if (held_.holding()) {
        // Asked for during a load: the window closes after it, as the close would
        // have come after a load that kept the window's thread.
        event->ignore();
        held_.runOrHold([this] { closeHeldDuringLoad(); });
        return;
    }
    TCloseAction closeAction = TCloseAction::caFree;
    if (!runHandler([&] { FormClose(this, closeAction); })) {
        // Storing the placement failed: the window stays open; a later close tries again.
        event->ignore();
        return;
    }
    event->accept();
}

void TTarnwellf1::closeHeldDuringLoad() {
    const QWindow* modal = QGuiApplication::modalWindow();
    if (modal == nullptr || modal == windowHandle()) {
        close();
    }
}

void TTarnwellf1::connectClick(QPushButton* button, void (TTarnwellf1::*handler)(QObject*)) {
    connect(button, &QPushButton::clicked, this, [this, button, handler] {
        held_.runOrHold([this, button, handler] { runHandler([&] { (this->*handler)(button); }); });
    });
}

void TTarnwellf1::resizeEvent(QResizeEvent* event) {
    centreQuitButton();
    QWidget::resizeEvent(event);
}

void TTarnwellf1::centreQuitButton() {
    buQuit->move(width() / 2 - buQuit->width() / 2, buQuit->y());
}
