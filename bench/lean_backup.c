/* SPDX-License-Identifier: MIT
 * SPDX-FileCopyrightText: The Orvandel authors
 *
 * The yardstick of a backup run's client work: a lean db-lib loop that logs
 * in as the window does, sends the statements it is given one after another
 * (the listing, the backup batch, the records query), reads every reply to
 * its end and drops every message unread. No Qt, nothing kept.
 * Arguments: port user password file, where the file holds the statements,
 * each ended by a NUL byte.
 * Prints the process's CPU time (user and system) spent on the statements
 * after the first, in ms, then the rows read and the messages dropped.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sybfront.h>
#include <sybdb.h>

static long g_messages;

static int Messages(DBPROCESS* p, DBINT n, int s, int c, char* t, char* sv, char* pr, int l)
{
    (void)p; (void)n; (void)s; (void)c; (void)t; (void)sv; (void)pr; (void)l;
    ++g_messages;
    return 0;
}

static int Errors(DBPROCESS* p, int s, int d, int o, char* de, char* oe)
{
    (void)p; (void)s; (void)d; (void)o; (void)de; (void)oe;
    return INT_CANCEL;
}

static double CpuMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    FILE* f = fopen(argv[4], "rb");
    if (!f)
        return 2;
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    char* text = malloc((size_t)size + 1);
    if (!text || fread(text, 1, (size_t)size, f) != (size_t)size)
        return 2;
    fclose(f);
    text[size] = '\0';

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
    long rows = 0;
    double after = 0;
    int statement = 0;
    for (const char* sql = text; sql < text + size; sql += strlen(sql) + 1, ++statement) {
        if (statement == 1)
            after = CpuMs();
        if (dbcmd(proc, sql) != SUCCEED || dbsqlexec(proc) != SUCCEED)
            return 3;
        while (dbresults(proc) == SUCCEED)
            while (dbnextrow(proc) == REG_ROW)
                ++rows;
    }
    const double cpu = CpuMs() - after;
    dbclose(proc);
    dbexit();
    printf("%.3f %ld %ld\n", cpu, rows, g_messages);
    return 0;
}
