// A node's V4L2 controls as uvcvideo answers them: the profile's controls
// under their usual control ids and names, iterated in id order.
#pragma once

#include <umockdev.h>

#include <string>
#include <vector>

#include "profile.h"

namespace uvc_emulator {

// Whether `id` (as `v4l2-ctl --list-ctrls` names it) has a V4L2 control id here.
bool IsKnownControl(const std::string& id);

class CameraControls final {
 public:
  explicit CameraControls(const std::vector<Control>& controls);

  // Whether `request` is a control request this class answers.
  static bool Handles(unsigned long request);

  // The errno of the control request `request` on `argument` (0: done);
  // nested arrays (the extended controls) are resolved through umockdev.
  // Thread: the testbed's handler thread only.
  int Answer(unsigned long request, UMockdevIoctlData* argument);

 private:
  struct Entry {
    uint32_t cid;
    const char* name;
    Control control;
  };

  Entry* Find(uint32_t cid);
  [[nodiscard]] bool Inactive(const Entry& entry) const;
  // Checks and stores `value` (clamped to the range and step, as uvcvideo does).
  int Write(Entry& entry, int64_t value, bool store);

  std::vector<Entry> entries_;  // by cid
};

}  // namespace uvc_emulator
