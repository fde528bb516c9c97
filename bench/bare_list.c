/* SPDX-License-Identifier: MIT
 * SPDX-FileCopyrightText: The Orvandel authors
 *
 * The floor of a db-lib listing as a whole process: no Qt, nothing kept,
 * each name written out as db-lib hands it over, one buffered write. The CLI
 * benchmark runs it beside tsql to show what the library itself costs.
 * Arguments: port user password query.
 */
#include <stdio.h>
#include <string.h>
#include <sybfront.h>
#include <sybdb.h>

static int Messages(DBPROCESS* p, DBINT n, int s, int c, char* t, char* sv, char* pr, int l)
{
    (void)p; (void)n; (void)s; (void)c; (void)t; (void)sv; (void)pr; (void)l;
    return 0;
}

static int Errors(DBPROCESS* p, int s, int d, int o, char* de, char* oe)
{
    (void)p; (void)s; (void)d; (void)o; (void)de; (void)oe;
    return INT_CANCEL;
}

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    dbinit();
    dbmsghandle(Messages);
    dberrhandle(Errors);
    LOGINREC* login = dblogin();
    DBSETLUSER(login, argv[2]);
    DBSETLPWD(login, argv[3]);
    DBSETLCHARSET(login, "UTF-8");
    dbsetlversion(login, DBVERSION_74);
    char server[64];
    snprintf(server, sizeof server, "127.0.0.1:%s", argv[1]);
    DBPROCESS* proc = tdsdbopen(login, server, 0);
    dbloginfree(login);
    if (!proc)
        return 1;
    static char out[1 << 16];
    setvbuf(stdout, out, _IOFBF, sizeof out);
    long rows = 0;
    dbcmd(proc, argv[4]);
    dbsqlexec(proc);
    while (dbresults(proc) == SUCCEED)
        while (dbnextrow(proc) == REG_ROW) {
            fwrite(dbdata(proc, 1), 1, (size_t)dbdatlen(proc, 1), stdout);
            fputc('\n', stdout);
            ++rows;
        }
    dbclose(proc);
    dbexit();
    fflush(stdout);
    return rows > 0 ? 0 : 3;
}
