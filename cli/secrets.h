#pragma once
// The password an unattended run logs in with when its data link file holds
// none: --password-file, else systemd's credential
// ($CREDENTIALS_DIRECTORY/password, from LoadCredential= or
// LoadCredentialEncrypted=). It reaches the login through the resolver
// (SetLoginDefaults in dataaccess/odbc_target.h) and is never logged,
// printed or put in a message: messages name the file, never its content.
// Qt Core only.

#include <QByteArray>
#include <QString>

namespace orvandel::cli {

// No password needs more; a larger file is not one.
inline constexpr qint64 kMaxPasswordFileBytes = 64 * 1024;

struct Secret {
    QString password;
    QString error; // why there is none, in the user's words; empty: read
};

// A password as a file or a pipe holds it: UTF-8, one final line end (LF or
// CR LF) dropped, nothing else. error when it is no UTF-8 text.
Secret PasswordFromBytes(const QByteArray& bytes, const QString& where);

// The whole of a regular file, opened without waiting (a FIFO is refused,
// never read), at most kMaxPasswordFileBytes. With refuseReadable a file
// that its group or others may read is refused, naming it and its mode.
// An empty password is refused.
Secret ReadPasswordFile(const QString& path, bool refuseReadable);

// The run's password: passwordFile when given, else credentialsDirectory's
// "password" when that exists; none (and no error) otherwise. systemd's
// credentials are private to the unit, so only passwordFile's mode is checked.
Secret LoginPassword(const QString& passwordFile, bool allowReadableSecret, const QString& credentialsDirectory);

// Sets the run's login defaults: the application name "orvandel-cli", the
// password above, and the refusal of a data link file holding a password
// that others may read unless allowReadableSecret. Returns why the password
// could not be had; empty: set.
QString SetUpCliLogin(const QString& passwordFile, bool allowReadableSecret);

// --help's lines for the options above.
QString LoginOptionsHelp();

} // namespace orvandel::cli
