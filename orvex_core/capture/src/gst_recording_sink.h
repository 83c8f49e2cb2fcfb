// Recordings that survive a crash on Qt's GStreamer backend. Qt writes a
// recording through a GStreamer file sink with the default 64 KiB write
// buffer: at the low bit rates of a still scene that is several seconds of
// video, all of it lost when the process dies. Every file sink created in
// this process writes each buffer as it arrives instead (one write per
// frame; the kernel keeps the data through a crash of the process).
#pragma once

namespace orvex::capture {

// Installs the hook once; a no-op without GStreamer or with another media
// backend. Call after the encoder ranks are chosen (it starts GStreamer).
void writeRecordingsUnbuffered();

}  // namespace orvex::capture
