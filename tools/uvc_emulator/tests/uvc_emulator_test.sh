#!/usr/bin/env bash
# uvc-emulator end to end: GStreamer's own v4l2src streams the emulated node
# (read I/O), the command's exit status comes back (128 + signal when one
# ended it), faults reach the command as uvcvideo's errors, and bad
# invocations exit with 2 and one line on stderr.
#   uvc_emulator_test.sh EMULATOR
set -uo pipefail
emulator="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A 320x240 webcam (YUYV and MJPEG) with the faults $1.
profile() {
  cat <<JSON
{"cameras": [{"name": "Test Webcam", "vendor": "3a11", "product": "0e01", "serial": "T1",
  "port": "1-4", "nodes": [{"formats": [
    {"fourcc": "YUYV", "sizes": [{"width": 320, "height": 240, "fps": [60]}]},
    {"fourcc": "MJPG", "sizes": [{"width": 320, "height": 240, "fps": [60]}]}],
  "faults": $1}]}]}
JSON
}
profile '{}' >"$work/plain.json"
profile '{"busy_for_s": -1}' >"$work/busy.json"
profile '{"streamon": "ENOSPC"}' >"$work/nospace.json"
profile '{"unplug_after_s": 0.3}' >"$work/unplug.json"
profile '{"hang": "bogus"}' >"$work/badfault.json"
echo '{"cameras": [' >"$work/malformed.json"
gst_yuyv="gst-launch-1.0 -q v4l2src device=/dev/video0 num-buffers=5 ! video/x-raw,format=YUY2 ! fakesink"
gst_mjpg="gst-launch-1.0 -q v4l2src device=/dev/video0 num-buffers=5 ! image/jpeg ! jpegdec ! fakesink"
gst_long="gst-launch-1.0 -q v4l2src device=/dev/video0 num-buffers=600 ! fakesink"

# name | profile | command | expected status | text expected in the output
cases=(
  "streams YUYV|plain|$gst_yuyv|0|"
  "streams MJPEG|plain|$gst_mjpg|0|"
  "exports the profile|plain|sh -c 'test \"\$UVC_EMULATOR_PROFILE\" = \"$work/plain.json\"'|0|"
  "passes the exit status|plain|sh -c 'exit 7'|7|"
  "passes a signal death|plain|sh -c 'kill -TERM \$\$'|143|"
  "busy device|busy|$gst_yuyv|1|busy"
  "no USB bandwidth for raw frames|nospace|$gst_yuyv|1|No space left on device"
  "no USB bandwidth needed for MJPEG|nospace|$gst_mjpg|0|"
  "unplugged while streaming|unplug|$gst_long|1|No such device"
  "malformed profile|malformed|true|2|not valid JSON"
  "unknown fault value|badfault|true|2|faults.hang"
  "missing profile|missing|true|2|cannot read"
  "missing command|plain|no-such-command-here|2|command not found"
)

failed=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name which command expected text <<<"$entry"
  output="$(eval "timeout 30 \"$emulator\" --profile \"$work/$which.json\" -- $command" 2>&1)"
  status=$?
  if [[ $status != "$expected" ]] || { [[ -n "$text" ]] && ! grep -qF -- "$text" <<<"$output"; }; then
    echo "FAIL: $name: status $status (expected $expected), output:"
    echo "$output" | head -20
    failed=1
  else
    echo "ok: $name"
  fi
done
exit $failed
