#include "dataaccess/dblib_library.h"

#include "dataaccess/dblib.h"
#include "dataaccess/dblib_batch.h"
#include "dataaccess/dblib_ending.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>

namespace orvandel::dblib {

namespace {

template <typename F>
void Resolve(void* handle, F& slot, const char* name)
{
    dlerror();
    void* symbol = dlsym(handle, name);
    if (!symbol) {
        const char* why = dlerror();
        throw DataAccessError(QStringLiteral("%1 has no entry point %2: %3")
                                  .arg(QLatin1String(kSybdbLibrary), QLatin1String(name),
                                       QString::fromLocal8Bit(why ? why : "not found")));
    }
    slot = reinterpret_cast<F>(symbol);
}

} // namespace

std::atomic<const Sybdb*> g_api{nullptr};

const Sybdb& Library()
{
    static std::mutex mutex;
    static std::optional<Sybdb> loaded;
    std::lock_guard lock(mutex);
    if (loaded)
        return *loaded;
    // Lazily bound, as a program linked to it is: binding every function of
    // the library and its TLS and Kerberos libraries up front costs a
    // listing's start a few million instructions for functions it never calls.
    // The entry points used are looked up below, each checked.
    void* handle = dlopen(kSybdbLibrary, RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        throw DataAccessError(
            QStringLiteral("Cannot load %1: %2").arg(QLatin1String(kSybdbLibrary), QString::fromLocal8Bit(why ? why : "")));
    }
    Sybdb s;
    Resolve(handle, s.init, "dbinit");
    Resolve(handle, s.errhandle, "dberrhandle");
    Resolve(handle, s.msghandle, "dbmsghandle");
    Resolve(handle, s.login, "dblogin");
    Resolve(handle, s.loginfree, "dbloginfree");
    Resolve(handle, s.setlname, "dbsetlname");
    Resolve(handle, s.setlbool, "dbsetlbool");
    Resolve(handle, s.setllong, "dbsetllong");
    Resolve(handle, s.setlversion, "dbsetlversion");
    Resolve(handle, s.setlogintime, "dbsetlogintime");
    Resolve(handle, s.setifile, "dbsetifile");
    Resolve(handle, s.open, "tdsdbopen");
    Resolve(handle, s.close, "dbclose");
    Resolve(handle, s.setuserdata, "dbsetuserdata");
    Resolve(handle, s.getuserdata, "dbgetuserdata");
    Resolve(handle, s.setinterrupt, "dbsetinterrupt");
    Resolve(handle, s.cmd, "dbcmd");
    Resolve(handle, s.sqlexec, "dbsqlexec");
    Resolve(handle, s.freebuf, "dbfreebuf");
    Resolve(handle, s.results, "dbresults");
    Resolve(handle, s.numcols, "dbnumcols");
    Resolve(handle, s.colname, "dbcolname");
    Resolve(handle, s.coltype, "dbcoltype");
    Resolve(handle, s.nextrow, "dbnextrow");
    Resolve(handle, s.data, "dbdata");
    Resolve(handle, s.datlen, "dbdatlen");
    Resolve(handle, s.convert, "dbconvert");
    Resolve(handle, s.dead, "dbdead");
    Resolve(handle, s.cancel, "dbcancel");
    if (s.init() == FAIL)
        throw DataAccessError(QStringLiteral("%1 cannot be initialised").arg(QLatin1String(kSybdbLibrary)));
    // The handlers are process-wide; each call finds its connection's state
    // through the DBPROCESS's user data.
    s.errhandle(OnLibraryError);
    s.msghandle(OnServerMessage);
    InstallWakeSignal();
    loaded = s;
    g_api.store(&*loaded);
    return *loaded;
}

} // namespace orvandel::dblib
