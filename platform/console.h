// The console's error line, for the launcher and the server alike.
#pragma once

// Writes "context: description" and a line end to standard error, in the form
// the user's console shows; description is UTF-8 (ASCII passes unchanged).
void report_failure(const char* context, const char* description);
