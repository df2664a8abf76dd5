// The one owner of a file descriptor: closed when dropped or reset.
#pragma once

#include <unistd.h>

#include "platform/handle.h"

namespace quorvel {

namespace detail {
inline void close_descriptor(int fd) { (void)::close(fd); }
}  // namespace detail

using UniqueFd = Handle<int, detail::close_descriptor, -1>;

}  // namespace quorvel
