// How the process's heap hands memory back. Large buffers (a file read
// whole, its text, an index flush's layout) come and go many times in an
// import or a rebuild; by default the allocator raises its threshold for
// mapping such buffers apart each time one is freed, after which they are
// carved out of the heap and, once freed, stay with the process. A fixed
// threshold keeps every large buffer mapped apart, so freeing it gives it
// back at once. Called once at start-up, before any thread is made.
#pragma once

void KeepLargeBuffersOffTheHeap();
