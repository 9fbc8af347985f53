// SPDX-License-Identifier: Apache-2.0
// The end of a program whose report goes to standard output: a report that could not be written
// in full must not pass for success.
#pragma once

namespace vantor {

// Flushes standard output and checks that every write to it went through. Returns `status` when
// it did. Otherwise returns 1, after writing "<programName>: error writing standard output:
// <reason>" as one line on standard error; a reader that went away (a broken pipe) ends the
// program without a message, as for any filter whose reader stops early.
int FinishStandardOutput(const char* programName, int status);

}  // namespace vantor
