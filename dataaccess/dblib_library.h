#pragma once
// The db-lib library, loaded and bound once for the process.

#include <sybdb.h>

#include <atomic>

namespace orvandel::dblib {

// The entry points the layer uses, resolved from one loaded libsybdb.
struct Sybdb {
    decltype(&::dbinit) init = nullptr;
    decltype(&::dberrhandle) errhandle = nullptr;
    decltype(&::dbmsghandle) msghandle = nullptr;
    decltype(&::dblogin) login = nullptr;
    decltype(&::dbloginfree) loginfree = nullptr;
    decltype(&::dbsetlname) setlname = nullptr;
    decltype(&::dbsetlbool) setlbool = nullptr;
    decltype(&::dbsetllong) setllong = nullptr;
    decltype(&::dbsetlversion) setlversion = nullptr;
    decltype(&::dbsetlogintime) setlogintime = nullptr;
    decltype(&::dbsetifile) setifile = nullptr;
    decltype(&::tdsdbopen) open = nullptr;
    decltype(&::dbclose) close = nullptr;
    decltype(&::dbsetuserdata) setuserdata = nullptr;
    decltype(&::dbgetuserdata) getuserdata = nullptr;
    decltype(&::dbsetinterrupt) setinterrupt = nullptr;
    decltype(&::dbcmd) cmd = nullptr;
    decltype(&::dbsqlexec) sqlexec = nullptr;
    decltype(&::dbfreebuf) freebuf = nullptr;
    decltype(&::dbresults) results = nullptr;
    decltype(&::dbnumcols) numcols = nullptr;
    decltype(&::dbcolname) colname = nullptr;
    decltype(&::dbcoltype) coltype = nullptr;
    decltype(&::dbnextrow) nextrow = nullptr;
    decltype(&::dbdata) data = nullptr;
    decltype(&::dbdatlen) datlen = nullptr;
    decltype(&::dbconvert) convert = nullptr;
    decltype(&::dbdead) dead = nullptr;
    decltype(&::dbcancel) cancel = nullptr;
};

// Set once the library is ready; the handlers read it without a lock.
extern std::atomic<const Sybdb*> g_api;

// Loaded and initialised once, never unloaded: FreeTDS keeps process-wide
// state (its TLS library, iconv descriptors, the handlers).
const Sybdb& Library();

} // namespace orvandel::dblib
