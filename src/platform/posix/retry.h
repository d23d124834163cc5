#pragma once
// The one EINTR loop of the POSIX side: a system call that a signal
// interrupted before it did anything is simply made again.
#include <cerrno>

namespace vesk {

template <class Call>
auto retryOnInterrupt(Call call) {
    decltype(call()) result;
    do result = call();
    while (result < 0 && errno == EINTR);
    return result;
}

}  // namespace vesk
