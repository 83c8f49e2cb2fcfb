// Answering one ioctl of a device node emulated with umockdev's ioctl
// emulation (a test's "handle-ioctl" handler). Header only: include it after
// <umockdev.h>, in tests that link umockdev.
#pragma once

#include <sys/ioctl.h>

#include <cerrno>

namespace orvex::test {

// Fetches the request's argument (its size as the request encodes it) and
// completes the call with the errno that `answer(request, argument)` returns
// (0: done, the argument's changed bytes go back to the caller). An argument
// that cannot be read fails with EFAULT without calling `answer`.
// Thread: umockdev's.
template <typename Answer>
void answerIoctl(UMockdevIoctlClient* client, Answer&& answer) {
  const gulong request = umockdev_ioctl_client_get_request(client);
  GError* error = nullptr;
  UMockdevIoctlData* argument = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client),
                                                            0, _IOC_SIZE(request), &error);
  if (argument == nullptr) {
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  const int result = answer(request, argument);
  umockdev_ioctl_client_complete(client, result == 0 ? 0 : -1, result);
}

}  // namespace orvex::test
