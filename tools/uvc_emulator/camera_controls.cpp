/*
 * Answers the V4L2 control ioctls for one emulated node from a fixed table of known control names.
 * The constructor keeps only the profile controls whose id appears in that table, pairs each with
 * its V4L2 id and kernel name, and sorts them by id. Answer then serves queries, menu lookups,
 * reads and writes from that sorted list, so next-control enumeration can take the first entry
 * above the asked id. Writes pass through Write, which rejects out-of-range menu and boolean
 * values and rounds integers onto the step grid. Inactive derives the inactive flag from the value
 * of the paired automatic control.
 */
#include "camera_controls.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

namespace uvc_emulator {
namespace {

// One row of the lookup table: the profile's id, the V4L2 control id it maps to, and the name that
// query results report.
struct KnownControl {
  const char* id;
  uint32_t cid;
  const char* name;  // the kernel's name, which v4l2-ctl turns into the id
};

// Row order does not affect answers because the constructor sorts entries by cid; lookups scan all
// 21 rows linearly.
constexpr KnownControl kKnownControls[] = {
    {"brightness", V4L2_CID_BRIGHTNESS, "Brightness"},
    {"contrast", V4L2_CID_CONTRAST, "Contrast"},
    {"saturation", V4L2_CID_SATURATION, "Saturation"},
    {"hue", V4L2_CID_HUE, "Hue"},
    {"white_balance_automatic", V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Automatic"},
    {"gamma", V4L2_CID_GAMMA, "Gamma"},
    {"gain", V4L2_CID_GAIN, "Gain"},
    {"power_line_frequency", V4L2_CID_POWER_LINE_FREQUENCY, "Power Line Frequency"},
    {"hue_automatic", V4L2_CID_HUE_AUTO, "Hue, Automatic"},
    {"white_balance_temperature", V4L2_CID_WHITE_BALANCE_TEMPERATURE, "White Balance Temperature"},
    {"sharpness", V4L2_CID_SHARPNESS, "Sharpness"},
    {"backlight_compensation", V4L2_CID_BACKLIGHT_COMPENSATION, "Backlight Compensation"},
    {"auto_exposure", V4L2_CID_EXPOSURE_AUTO, "Auto Exposure"},
    {"exposure_time_absolute", V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute"},
    {"exposure_dynamic_framerate", V4L2_CID_EXPOSURE_AUTO_PRIORITY, "Exposure, Dynamic Framerate"},
    {"pan_absolute", V4L2_CID_PAN_ABSOLUTE, "Pan, Absolute"},
    {"tilt_absolute", V4L2_CID_TILT_ABSOLUTE, "Tilt, Absolute"},
    {"focus_absolute", V4L2_CID_FOCUS_ABSOLUTE, "Focus, Absolute"},
    {"focus_automatic_continuous", V4L2_CID_FOCUS_AUTO, "Focus, Automatic Continuous"},
    {"zoom_absolute", V4L2_CID_ZOOM_ABSOLUTE, "Zoom, Absolute"},
    {"privacy", V4L2_CID_PRIVACY, "Privacy"},
};

// Exact string match; any id not in the table gives nullptr, so the constructor drops that profile
// control without a word.
const KnownControl* Known(const std::string& id) {
  for (const KnownControl& known : kKnownControls) {
    if (id == known.id) return &known;
  }
  return nullptr;
}

// Integer is both an explicit case and the fallback after the switch, so a ControlType value
// outside the listed cases also reports as an integer control.
uint32_t V4l2Type(ControlType type) {
  switch (type) {
    case ControlType::kBoolean:
      return V4L2_CTRL_TYPE_BOOLEAN;
    case ControlType::kMenu:
      return V4L2_CTRL_TYPE_MENU;
    case ControlType::kButton:
      return V4L2_CTRL_TYPE_BUTTON;
    case ControlType::kInteger:
      break;
  }
  return V4L2_CTRL_TYPE_INTEGER;
}

// Zero-fills the whole field and copies at most size - 1 bytes, so a longer name is cut and the
// field always ends in a NUL; size must be at least 1.
void CopyName(char* to, std::size_t size, const char* name) {
  std::memset(to, 0, size);
  std::strncpy(to, name, size - 1);
}

}  // namespace

bool IsKnownControl(const std::string& id) {
  return Known(id) != nullptr;
}

// Duplicate ids in the profile are both kept, and since std::sort is not stable, which of them
// Find reaches first is unspecified.
CameraControls::CameraControls(const std::vector<Control>& controls) {
  for (const Control& control : controls) {
    const KnownControl* known = Known(control.id);
    if (known != nullptr) entries_.push_back({known->cid, known->name, control});
  }
  // Answer's NEXT_CTRL enumeration depends on this order to walk the controls by increasing id.
  std::sort(entries_.begin(), entries_.end(),
            [](const Entry& a, const Entry& b) { return a.cid < b.cid; });
}

bool CameraControls::Handles(unsigned long request) {
  switch (request) {
    case VIDIOC_QUERYCTRL:
    case VIDIOC_QUERY_EXT_CTRL:
    case VIDIOC_QUERYMENU:
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL:
    case VIDIOC_G_EXT_CTRLS:
    case VIDIOC_S_EXT_CTRLS:
    case VIDIOC_TRY_EXT_CTRLS:
      return true;
    default:
      return false;
  }
}

CameraControls::Entry* CameraControls::Find(uint32_t cid) {
  for (Entry& entry : entries_) {
    if (entry.cid == cid) return &entry;
  }
  return nullptr;
}

bool CameraControls::Inactive(const Entry& entry) const {
  // A manual control is inactive while its automatic mode is on.
  auto value_of = [this](uint32_t cid, int32_t absent) {
    // The automatic partner is looked up by cid; when the profile lacks it, `absent` is chosen so
    // that the manual control counts as active.
    for (const Entry& e : entries_) {
      if (e.cid == cid) return e.control.value;
    }
    return absent;
  };
  switch (entry.cid) {
    case V4L2_CID_WHITE_BALANCE_TEMPERATURE:
      return value_of(V4L2_CID_AUTO_WHITE_BALANCE, 0) != 0;
    case V4L2_CID_EXPOSURE_ABSOLUTE:
      // Exposure is compared against a mode rather than zero: any auto_exposure value other than
      // manual makes the absolute time inactive.
      return value_of(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL) != V4L2_EXPOSURE_MANUAL;
    case V4L2_CID_FOCUS_ABSOLUTE:
      return value_of(V4L2_CID_FOCUS_AUTO, 0) != 0;
    case V4L2_CID_HUE:
      return value_of(V4L2_CID_HUE_AUTO, 0) != 0;
    default:
      return false;
  }
}

// Buttons accept any value and store nothing; menu and boolean values outside [min, max] give
// EINVAL. Integers are clamped, then rounded to the nearest step counted from min, with half steps
// going up: min 0, step 10, value 14 gives (14+5)/10 = 1 step, so 10, and value 15 gives 20. With
// store false the value is only checked.
int CameraControls::Write(Entry& entry, int64_t value, bool store) {
  Control& control = entry.control;
  if (control.type == ControlType::kButton) return 0;
  if (control.type == ControlType::kMenu || control.type == ControlType::kBoolean) {
    if (value < control.min || value > control.max) return EINVAL;
  } else {
    value = std::clamp<int64_t>(value, control.min, control.max);
    const int64_t steps = (value - control.min + control.step / 2) / control.step;
    // Rounding up can pass max on a partial last step: min 0, max 25, step 10, value 25 gives 3
    // steps, so 30, which is capped to 25.
    value = std::min<int64_t>(control.min + steps * control.step, control.max);
  }
  if (store) control.value = int32_t(value);
  return 0;
}

// Returns an errno value; a node with no known controls answers every control request with EINVAL,
// even an extended request with count zero.
int CameraControls::Answer(unsigned long request, UMockdevIoctlData* argument) {
  if (entries_.empty()) return EINVAL;
  void* arg = argument->data;
  switch (request) {
    case VIDIOC_QUERYCTRL:
    case VIDIOC_QUERY_EXT_CTRL: {
      uint32_t& id_field = request == VIDIOC_QUERYCTRL ? static_cast<v4l2_queryctrl*>(arg)->id
                                                       : static_cast<v4l2_query_ext_ctrl*>(arg)->id;
      const uint32_t asked = id_field;
      const Entry* entry = nullptr;
      // With NEXT_CTRL set, the low bits name the previous id and the first entry with a larger
      // cid is returned, so NEXT_CTRL with id 0 yields the lowest cid. After the last entry
      // nothing is found and EINVAL ends the enumeration.
      if (asked & V4L2_CTRL_FLAG_NEXT_CTRL) {
        const uint32_t after = asked & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
        for (const Entry& e : entries_) {
          if (e.cid > after) {
            entry = &e;
            break;
          }
        }
      } else {
        entry = Find(asked);
      }
      if (entry == nullptr) return EINVAL;
      const Control& c = entry->control;
      // Buttons are flagged write-only, which matches the EACCES their reads get below.
      uint32_t flags = Inactive(*entry) ? V4L2_CTRL_FLAG_INACTIVE : 0;
      if (c.type == ControlType::kButton) flags |= V4L2_CTRL_FLAG_WRITE_ONLY;
      if (request == VIDIOC_QUERYCTRL) {
        auto& query = *static_cast<v4l2_queryctrl*>(arg);
        // Zeroing the caller's struct first leaves every field not set here, reserved ones
        // included, cleared.
        query = {};
        query.id = entry->cid;
        query.type = V4l2Type(c.type);
        CopyName(reinterpret_cast<char*>(query.name), sizeof query.name, entry->name);
        query.minimum = c.min;
        query.maximum = c.max;
        query.step = c.step;
        query.default_value = c.default_value;
        query.flags = flags;
      } else {
        auto& query = *static_cast<v4l2_query_ext_ctrl*>(arg);
        query = {};
        query.id = entry->cid;
        query.type = V4l2Type(c.type);
        CopyName(query.name, sizeof query.name, entry->name);
        query.minimum = c.min;
        query.maximum = c.max;
        query.step = uint64_t(c.step);
        query.default_value = c.default_value;
        query.flags = flags;
        query.elem_size = sizeof(int32_t);
        query.elems = 1;
      }
      return 0;
    }
    case VIDIOC_QUERYMENU: {
      auto& menu = *static_cast<v4l2_querymenu*>(arg);
      const Entry* entry = Find(menu.id);
      // Only menu controls have items; an index at or past the item count gives EINVAL, which
      // tells a caller where the menu ends.
      if (entry == nullptr || entry->control.type != ControlType::kMenu ||
          menu.index >= entry->control.items.size()) {
        return EINVAL;
      }
      CopyName(reinterpret_cast<char*>(menu.name), sizeof menu.name,
               entry->control.items[menu.index].c_str());
      menu.reserved = 0;
      return 0;
    }
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL: {
      auto& control = *static_cast<v4l2_control*>(arg);
      Entry* entry = Find(control.id);
      if (entry == nullptr) return EINVAL;
      if (request == VIDIOC_G_CTRL) {
        if (entry->control.type == ControlType::kButton) return EACCES;
        control.value = entry->control.value;
        return 0;
      }
      // S_CTRL stores at once and returns the value actually kept, which can differ from the
      // request after clamping and rounding; a button leaves the caller's value as it was.
      const int error = Write(*entry, control.value, true);
      if (error == 0 && entry->control.type != ControlType::kButton) {
        control.value = entry->control.value;
      }
      return error;
    }
    case VIDIOC_G_EXT_CTRLS:
    case VIDIOC_S_EXT_CTRLS:
    case VIDIOC_TRY_EXT_CTRLS: {
      auto& controls = *static_cast<v4l2_ext_controls*>(arg);
      // An empty list succeeds before any array is resolved; more than 1024 entries gives E2BIG.
      if (controls.count == 0) return 0;
      if (controls.count > 1024) return E2BIG;
      GError* error = nullptr;
      // The v4l2_ext_control array lies in the caller's memory behind the controls pointer;
      // umockdev maps it into `list` so that it can be read and written here.
      UMockdevIoctlData* list =
          umockdev_ioctl_data_resolve(argument, offsetof(v4l2_ext_controls, controls),
                                      controls.count * sizeof(v4l2_ext_control), &error);
      if (list == nullptr) {
        g_clear_error(&error);
        return EFAULT;
      }
      // The argument keeps the array for the completion; this reference is ours.
      std::unique_ptr<UMockdevIoctlData, decltype(&g_object_unref)> owned(list, &g_object_unref);
      auto* items = reinterpret_cast<v4l2_ext_control*>(list->data);
      // All or nothing: every control is checked before any is stored.
      for (uint32_t pass = 0; pass < 2; ++pass) {
        // Pass 0 only checks: Write does not store and G_EXT copies no values. Pass 1 runs the
        // same checks again and acts, so a failure in pass 0 leaves every control as it was.
        const bool store = pass == 1;
        for (uint32_t i = 0; i < controls.count; ++i) {
          Entry* entry = Find(items[i].id);
          int result = entry == nullptr ? EINVAL : 0;
          if (entry != nullptr && request == VIDIOC_G_EXT_CTRLS) {
            if (entry->control.type == ControlType::kButton) {
              result = EACCES;
            } else if (store) {
              // Reading with which set to DEF_VAL returns each default instead of the current
              // value.
              items[i].value = controls.which == V4L2_CTRL_WHICH_DEF_VAL
                                   ? entry->control.default_value
                                   : entry->control.value;
            }
          } else if (entry != nullptr) {
            // TRY keeps store false in both passes; only S_EXT_CTRLS stores, and only in pass 1.
            result = Write(*entry, items[i].value, store && request == VIDIOC_S_EXT_CTRLS);
          }
          if (result != 0) {
            // For get, error_idx names the failing control; for try and set it is count, meaning
            // the failure came during validation.
            controls.error_idx = request == VIDIOC_G_EXT_CTRLS ? i : controls.count;
            return result;
          }
        }
      }
      return 0;
    }
    default:
      // Requests that Handles accepts never get here; any other request number gets ENOTTY.
      return ENOTTY;
  }
}

}  // namespace uvc_emulator
