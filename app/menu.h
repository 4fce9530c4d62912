// Operator terminal: the formatting helper every screen uses.
#pragma once

// Formats the arguments with `pForm` into `pBuf` and returns `pBuf`. The
// screens format short numbers into 255-byte buffers; the result is bounded
// to that size so that no text runs past such a buffer.
char* _utilBuffer(char* pBuf, const char* pForm, ...) __attribute__((format(printf, 2, 3)));
