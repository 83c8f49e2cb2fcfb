/*
 * Turns caught failures into texts for trace lines: errorText gives a CaptureError's message or
 * else what(), and stackTraceText names the failure's type, rethrowing an exception_ptr to reach
 * the object in both cases.
 */
#include "sdk_text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "capture/capture_service.h"

namespace orvex {

QString errorText(const std::exception& error) {
  // Any CaptureError, subclasses included, reports its own message instead of what().
  if (const auto* capture = dynamic_cast<const CaptureError*>(&error)) return capture->message();
  return QString::fromUtf8(error.what());
}

QString errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return errorText(e);
  } catch (...) {
    return QStringLiteral("unknown exception");
  }
}

QString stackTraceText(std::exception_ptr error) {
  const std::type_info* type = nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    type = &typeid(e);
  } catch (...) {
    return QStringLiteral("(no stack trace) unknown exception");
  }
  int status = 0;
  // __cxa_demangle returns malloc'd memory, hence std::free; on a nonzero status the mangled name
  // is shown instead.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
  return QStringLiteral("(no stack trace) ") +
         QString::fromUtf8(status == 0 && name ? name.get() : type->name());
}

}  // namespace orvex
