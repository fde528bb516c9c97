#pragma once
// The server certificate check for targets that require encryption.
//
// FreeTDS 1.3 takes the trust store and the host name check only from a
// freetds.conf section, never from the ODBC connection string, and without
// them it accepts any certificate. So such a target connects through a
// section of a private freetds.conf that FREETDSCONF names: the connection
// string then says "Servername=<section>" in place of SERVER= and PORT=
// (FreeTDS refuses SERVER= beside Servername=, and a PORT= in the string would
// win over the section's). Connections without the check name no section and
// never read the file.
//
// The variable is set by Prepare, which the query component calls on the
// thread that creates it, before any worker runs: setenv beside another
// thread's getenv is a data race.
//
// Threading: Prepare and SectionFor may be called from any thread; the file
// and the variable change only under the registry's lock.

#include "dataaccess/errors.h"
#include "dataaccess/odbc_target.h"

#include <QString>
#include <QTemporaryDir>
#include <map>
#include <memory>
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
    // The process's registry, whose file FREETDSCONF names from its first use
    // on; its folder is removed at exit.
    static FreeTdsTlsConfig& Process();

    // A registry whose file the given environment variable is to name; the
    // folder is created at the first section under the temporary folder.
    explicit FreeTdsTlsConfig(QByteArray environmentVariable);
    ~FreeTdsTlsConfig();
    FreeTdsTlsConfig(const FreeTdsTlsConfig&) = delete;
    FreeTdsTlsConfig& operator=(const FreeTdsTlsConfig&) = delete;

    // Makes the private folder and points the variable at its file, unless
    // the variable already names another. Never throws: what fails here
    // makes SectionFor refuse.
    void Prepare();

    // The section that checks this target's certificate, added to the file on
    // first use (the same address and settings share one). Throws
    // DataLinkError, naming what failed, when the folder or the file cannot
    // be written or the variable already names another file: the caller must
    // then not connect.
    QString SectionFor(const OdbcTarget& target);

    // The file; empty before Prepare or the first section.
    QString FilePath() const;

private:
    QString PrepareLocked(); // empty, or why the file cannot be used

    const QByteArray variable_;
    mutable std::mutex mutex_;
    std::unique_ptr<QTemporaryDir> dir_;
    QString contents_;
    std::map<QString, QString> sections_; // a section's lines without its name -> its name
    bool variableSet_ = false;
};

} // namespace orvandel
