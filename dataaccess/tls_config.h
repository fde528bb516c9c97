#pragma once
// The server certificate check for targets that require encryption.
//
// FreeTDS 1.3 takes the trust store and the host name check only from a
// freetds.conf section, never from db-lib's login or the ODBC connection
// string, and without them it accepts any certificate. So such a target
// connects through a section of a private configuration: db-lib is told its
// path with dbsetifile, which FreeTDS reads before FREETDSCONF and the usual
// files; the ODBC driver reads only FREETDSCONF, which is set for it on its
// first such connection. The connection string then says
// "Servername=<section>" in place of SERVER= and PORT= (FreeTDS refuses
// SERVER= beside Servername=, and a PORT= in the string would win over the
// section's). Connections without the check name no section.
//
// The configuration is no file at all where the system allows it: an
// anonymous memory file (memfd) that FreeTDS opens as /proc/self/fd/<n>,
// which no other user can open or replace. Elsewhere it is a folder made
// 0700 under $XDG_RUNTIME_DIR (else $TMPDIR, else /tmp), opened once without
// following links and checked to be the user's own, whose file FreeTDS opens
// through that handle (/proc/self/fd/<folder>/freetds.conf): a folder swapped
// for a link later is never read. Either way the file is written afresh before
// each connection, and the folder goes at exit; one left by a killed run goes
// at the next start (Prepare).
//
// Threading: every member may be called from any thread; the configuration
// changes only under the registry's lock.

#include "dataaccess/errors.h"
#include "dataaccess/odbc_target.h"

#include <QProcessEnvironment>
#include <QString>
#include <map>
#include <mutex>
#include <vector>

namespace orvandel {

// The freetds.conf lines of one section for the target: host, port and/or
// instance, tds version, encryption, ca file, check certificate hostname.
// Nothing of the log-on. Throws DataLinkError when a value cannot be written
// so that FreeTDS reads it back unchanged (a line break, ';' or '#', which end
// a value there, '[' or ']', white space, an overlong line).
QString FreeTdsConfSection(const QString& name, const OdbcTarget& target);

// The ODBC connection string that connects the target through the named section.
QString ConnectionStringThroughSection(const OdbcTarget& target, const QString& section);

// Does the target need a section? Only a direct driver target whose
// certificate is to be checked.
bool NeedsCertificateCheck(const OdbcTarget& target);
// Does a db-lib target need a section? Every one that requires encryption,
// checked or not: db-lib has no other way to be told.
bool NeedsSection(const OdbcTarget& target);

// A failed login's text for a target that requires encryption: when the
// server said nothing of its own (FreeTDS numbers its errors from 20000), why
// no encrypted connection came about goes first, since FreeTDS reports a
// server without TLS and a certificate that fails the check alike. Other
// targets' texts come back as they are.
QString WithEncryptionFailure(const OdbcTarget& target, const std::vector<DiagRecord>& records, const QString& text);

class FreeTdsTlsConfig {
public:
    enum class Backing {
        Memory, // a memfd; the folder where the system has none
        Folder, // the private folder
    };

    // The process's registry; its configuration goes at exit.
    static FreeTdsTlsConfig& Process();

    // A registry whose configuration the ODBC driver finds through the given
    // environment variable. Nothing is made before the first section.
    explicit FreeTdsTlsConfig(QByteArray environmentVariable, Backing backing = Backing::Memory);
    ~FreeTdsTlsConfig();
    FreeTdsTlsConfig(const FreeTdsTlsConfig&) = delete;
    FreeTdsTlsConfig& operator=(const FreeTdsTlsConfig&) = delete;

    // At the start of the data layer: removes the private folders that runs
    // of this user which no longer live left behind. Makes nothing and sets
    // nothing. Never throws.
    void Prepare();

    // The section that checks this target's certificate (the same address and
    // settings share one), with the whole configuration written afresh. For
    // a Via::Driver target the variable is set to FilePath() unless it names
    // another file. Throws DataLinkError, naming what failed, when the
    // configuration cannot be made or written, or the variable names another
    // file: the caller must then not connect.
    QString SectionFor(const OdbcTarget& target);

    // The environment a program this one starts is to have: the user's own,
    // without the variable this registry set for the ODBC driver (it was
    // unset before; a value the user gave is never changed).
    QProcessEnvironment UserEnvironment() const;

    // What FreeTDS is to open; empty before the first section.
    QString FilePath() const;
    // The private folder as it was made; empty with a memory file.
    QString FolderPath() const;

private:
    QString WriteLocked(const QString& contents); // empty, or why it cannot be written
    QString OpenLocked();                         // empty, or why nothing could be made

    const QByteArray variable_;
    const Backing backing_;
    mutable std::mutex mutex_;
    int fd_ = -1;        // the memory file, or the folder
    bool folder_ = false;
    QString folderPath_; // as made, for its removal
    QString contents_;
    std::map<QString, QString> sections_; // a section's lines without its name -> its name
    bool variableSet_ = false;
};

} // namespace orvandel
