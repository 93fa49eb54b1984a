#pragma once

namespace tessary {

// Hands memory that was freed back to the system. After a large one-time read (a history, a
// library) the allocator keeps the pages its short-lived buffers used; the process then looks
// as large as at the read's peak although it holds only the records. Cheap enough once after
// such a read, never in a loop.
void returnFreedMemory();

} // namespace tessary
