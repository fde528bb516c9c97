#pragma once
// How a batch on db-lib ends: the time-out and the cancel through the
// interrupt handler, the attention and its grace, the connection lost.

#include "dataaccess/dblib_state.h"

namespace orvandel::dblib {

// Installs the signal that wakes a reading thread for a cancel, where the
// process has not taken it for something else.
void InstallWakeSignal();

// db-lib's interrupt handlers, set on each connection once it has logged in.
int CheckInterrupt(void* proc);
int HandleInterrupt(void*);

// Sends the attention for a cancel or a time-out seen on the reading thread.
void SendAttention(DblibConnection::State& s);

// How the batch ended, once it has been read as far as it would go; cutShort:
// the reading stopped with no attention sent.
void Conclude(const DblibConnection::State& s, bool cutShort, BatchOutcome& out);

} // namespace orvandel::dblib
