#pragma once

namespace tessary {

// Hands memory that was freed back to the system. After a large one-time read (a history, a
// library) the allocator keeps the pages its short-lived buffers used; the process then looks
// as large as at the read's peak although it holds only the records. Cheap enough once after
// such a read, never in a loop.
void returnFreedMemory();

// Has every block of some megabytes mapped apart, so that freeing it gives its pages back at
// once. The allocator otherwise raises that size to the largest block freed so far, and the
// next buffers of a long reply (its text, its stored form) then stay in the heap once freed.
// Process-wide; once, at start.
void returnLargeBlocksWhenFreed();

} // namespace tessary
