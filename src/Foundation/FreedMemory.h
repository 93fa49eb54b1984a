#pragma once

namespace tessary {

// Hands memory that was freed back to the system. After a large one-time read (a history, a
// library) the allocator keeps the pages its short-lived buffers used; the process then looks
// as large as at the read's peak although it holds only the records. Cheap enough once after
// such a read, never in a loop.
void returnFreedMemory();

// Has every block from 1 MiB on mapped apart, so that it goes back to the system when freed,
// and a heap's free top given back as it grows. Without this the allocator raises both bounds
// after each large block freed (a reply at the wire's cap is tens of MB of them), and a
// thread's heap keeps everything its one-time buffers used: returnFreedMemory gives back no
// thread heap's top. Once, at start.
void returnLargeBlocksWhenFreed();

} // namespace tessary
