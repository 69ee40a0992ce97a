#pragma once
// Hints about how a large buffer will be used. They change speed only, so
// they never fail; a system without the feature ignores them.
#include <cstddef>

namespace velmora::platform {

// Asks for huge pages behind the whole 2 MiB blocks inside [data, data + size).
// Call it before the buffer is first written: filled once from the network,
// a buffer of tens of MiB otherwise costs a page fault per 4 KiB, which on a
// virtual machine takes longer than receiving the bytes.
void preferHugePages(void* data, size_t size);

}  // namespace velmora::platform
