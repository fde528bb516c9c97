#pragma once
// db-lib's message and error handlers, process-wide: each hands what it is
// given to the connection or login it belongs to, as it arrives.

#include <sybdb.h>

namespace orvandel::dblib {

int OnServerMessage(DBPROCESS* proc, DBINT number, int state, int severity, char* text, char* server, char* procedure,
                    int line);
int OnLibraryError(DBPROCESS* proc, int severity, int dberr, int oserr, char* dberrstr, char* oserrstr);

} // namespace orvandel::dblib
