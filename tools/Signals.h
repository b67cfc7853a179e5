// Signals in h263enc. SIGINT, SIGTERM and SIGHUP ask the run to end after
// the current picture; a second one ends the process at once. Every other
// signal that ends a process removes the temporary output files first.
// Signals the parent left ignored stay ignored (nohup, background jobs).
#pragma once

void Install_Signal_Handlers();
// The first stop signal received, 0 while there is none.
int Stop_Signal();

// Registers a temporary file to be removed when a signal ends the process;
// returns its slot, -1 when the path does not fit (it is then not removed).
int Register_Temporary(const char* path);
void Release_Temporary(int slot);
