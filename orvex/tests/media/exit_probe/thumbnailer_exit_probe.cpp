// A program that ends while the video thumbnailer's ffmpeg runs, for the test
// of the exit (video_thumbnailer_test): it asks for a frame of argv[1], waits
// until the ffmpeg it started has created argv[2], then returns from main, so
// that its application object goes the way the application's does.
#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QThread>

#include <cstdio>

#include "media/video_thumbnailer.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <video> <file the ffmpeg creates>\n", argv[0]);
    return 2;
  }
  const QString video = QString::fromLocal8Bit(argv[1]);
  const QString started = QString::fromLocal8Bit(argv[2]);
  QObject context;
  orvex::VideoThumbnailer::instance().request(
      video, orvex::VideoThumbnailer::kLargeSize, &context,
      [](orvex::VideoThumbnailer::Outcome, const QImage&) { std::printf("answered\n"); });
  // The frame maker runs on its own thread; nothing here needs the event loop.
  for (int waited_ms = 0; !QFile::exists(started); waited_ms += 10) {
    if (waited_ms > 60000) return 3;
    QThread::msleep(10);
  }
  return 0;
}
