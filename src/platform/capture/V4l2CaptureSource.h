#pragma once

#include "CaptureSource.h"

#include <QString>

#include <vector>

// A video4linux camera through libv4l2, which converts what the camera
// sends into the format asked for: YUYV at 640 × 480, read from mmap
// buffers as they fill. Cameras in the focus table are set to its fixed
// focus with autofocus off.
class V4l2CaptureSource : public CaptureSource {
public:
    V4l2CaptureSource(QString devicePath, quint16 usbVendorId, quint16 usbProductId);
    ~V4l2CaptureSource() override;

    bool open(Error* error) override;
    Error run(int stopFd, const FrameHandler& handler) override;
    void close() override;
    bool focusedAtFixedDistance() const override { return focused_; }

private:
    struct Buffer {
        void* start = nullptr;
        std::size_t length = 0;
    };

    bool setFixedFocus(double fraction);
    Error failure(qint64 code, const QString& description, int errnoValue) const;

    QString path_;
    quint16 vendorId_ = 0;
    quint16 productId_ = 0;
    int fd_ = -1;
    bool streaming_ = false;
    bool focused_ = false;
    bool lumaFirst_ = true;
    bool grey_ = false;
    int width_ = 0;
    int height_ = 0;
    int bytesPerLine_ = 0;
    std::vector<Buffer> buffers_;
};
