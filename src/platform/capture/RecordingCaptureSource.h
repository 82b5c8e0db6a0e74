#pragma once

#include "CaptureSource.h"

#include <QString>

// A recording played as a camera: raw YUYV frames one after another (as
// `ffmpeg -f rawvideo -pix_fmt yuyv422` writes them), named NAME.WxH.yuyv,
// or NAME.yuyv for 640 × 480. Frames come at 30 a second, the file looping,
// through the same conversion as a camera's.
class RecordingCaptureSource : public CaptureSource {
public:
    static constexpr double kFramesPerSecond = 30.0;

    // `width` and `height` 0: taken from the file's name.
    RecordingCaptureSource(QString path, int width = 0, int height = 0);
    ~RecordingCaptureSource() override;

    // The frame size a recording's name gives; false when the name is no
    // recording's (it must end in ".yuyv").
    static bool frameSizeForPath(const QString& path, int* width, int* height);
    // The name shown for a recording: its file name without size and suffix.
    static QString displayNameForPath(const QString& path);

    bool open(Error* error) override;
    Error run(int stopFd, const FrameHandler& handler) override;
    void close() override;

private:
    QString path_;
    int width_ = 0;
    int height_ = 0;
    int fd_ = -1;
    long long frameCount_ = 0;
};
