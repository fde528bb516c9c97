// What the server would refuse, decided from sys.databases before anything
// is sent; the comparison each collation names; the server's place as the
// data link file gives it.

#include "cli/selection.h"
#include "cli/server_run.h"
#include "commands/listing.h"
#include "tests/support/datalink_fixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orvandel;
using namespace orvandel::cli;

namespace {

using State = DatabaseCondition::State;
using Role = DatabaseCondition::Role;
using Recovery = DatabaseCondition::Recovery;

DatabaseCondition Online(Recovery recovery = Recovery::Full)
{
    DatabaseCondition c;
    c.recovery = recovery;
    return c;
}

DatabaseCondition With(std::function<void(DatabaseCondition&)> set)
{
    DatabaseCondition c = Online();
    set(c);
    return c;
}

struct RefusalCase {
    const char* name;
    const char* database;
    DatabaseCondition condition;
    Command command;
    TBackupKind kind;
    SkipReason expected;
};

const DatabaseCondition kSecondary = With([](DatabaseCondition& c) { c.role = Role::Secondary; });
const DatabaseCondition kSecondaryNotPreferred = With([](DatabaseCondition& c) {
    c.role = Role::Secondary;
    c.preferredForBackup = false;
});
const DatabaseCondition kPrimaryNotPreferred = With([](DatabaseCondition& c) {
    c.role = Role::Primary;
    c.preferredForBackup = false;
});

const RefusalCase kRefusals[] = {
    {"OnlineFull", "Sales", Online(), Command::Backup, TBackupKind::bkFull, SkipReason::None},
    {"TempdbBackup", "tempdb", Online(Recovery::Simple), Command::Backup, TBackupKind::bkFull, SkipReason::TempdbBackup},
    {"TempdbInAnotherCase", "TempDB", Online(Recovery::Simple), Command::Backup, TBackupKind::bkFull,
     SkipReason::TempdbBackup},
    {"TempdbShrink", "tempdb", Online(Recovery::Simple), Command::ShrinkLog, TBackupKind::bkFull,
     SkipReason::TempdbRecovery},
    {"Snapshot", "Snap", With([](DatabaseCondition& c) { c.snapshot = true; c.readOnly = true; }), Command::Backup,
     TBackupKind::bkFull, SkipReason::Snapshot},
    {"Offline", "Off", With([](DatabaseCondition& c) { c.state = State::Offline; }), Command::Backup,
     TBackupKind::bkFull, SkipReason::Offline},
    {"Restoring", "R", With([](DatabaseCondition& c) { c.state = State::Restoring; }), Command::ShrinkLog,
     TBackupKind::bkFull, SkipReason::Restoring},
    {"Recovering", "R", With([](DatabaseCondition& c) { c.state = State::Recovering; }), Command::Backup,
     TBackupKind::bkLog, SkipReason::Recovering},
    {"RecoveryPending", "R", With([](DatabaseCondition& c) { c.state = State::RecoveryPending; }), Command::Backup,
     TBackupKind::bkFull, SkipReason::RecoveryPending},
    {"Suspect", "S", With([](DatabaseCondition& c) { c.state = State::Suspect; }), Command::Backup,
     TBackupKind::bkFull, SkipReason::Suspect},
    {"Emergency", "E", With([](DatabaseCondition& c) { c.state = State::Emergency; }), Command::Backup,
     TBackupKind::bkFull, SkipReason::Emergency},
    {"AnUnknownState", "X", With([](DatabaseCondition& c) { c.state = State::Other; }), Command::Backup,
     TBackupKind::bkFull, SkipReason::NotOnline},
    {"Standby", "St", With([](DatabaseCondition& c) { c.standby = true; c.readOnly = true; }), Command::Backup,
     TBackupKind::bkFull, SkipReason::Standby},
    {"ReadOnlyIsBackedUp", "Ro", With([](DatabaseCondition& c) { c.readOnly = true; }), Command::Backup,
     TBackupKind::bkFull, SkipReason::None},
    {"ReadOnlyIsNotShrunk", "Ro", With([](DatabaseCondition& c) { c.readOnly = true; }), Command::ShrinkLog,
     TBackupKind::bkFull, SkipReason::ReadOnly},
    {"MasterFull", "master", Online(Recovery::Simple), Command::Backup, TBackupKind::bkFull, SkipReason::None},
    {"MasterDifferential", "master", Online(Recovery::Simple), Command::Backup, TBackupKind::bkDifferential,
     SkipReason::MasterFullOnly},
    {"MasterLog", "Master", Online(Recovery::Simple), Command::Backup, TBackupKind::bkLog, SkipReason::MasterFullOnly},
    {"SimpleLog", "msdb", Online(Recovery::Simple), Command::Backup, TBackupKind::bkLog, SkipReason::SimpleRecovery},
    {"SimpleFull", "msdb", Online(Recovery::Simple), Command::Backup, TBackupKind::bkFull, SkipReason::None},
    {"BulkLoggedLog", "Bulk", Online(Recovery::BulkLogged), Command::Backup, TBackupKind::bkLog, SkipReason::None},
    {"SecondaryFull", "Ag", kSecondary, Command::Backup, TBackupKind::bkFull, SkipReason::SecondaryFull},
    {"SecondaryDifferential", "Ag", kSecondary, Command::Backup, TBackupKind::bkDifferential,
     SkipReason::SecondaryDifferential},
    {"SecondaryLog", "Ag", kSecondary, Command::Backup, TBackupKind::bkLog, SkipReason::None},
    {"SecondaryLogNotPreferred", "Ag", kSecondaryNotPreferred, Command::Backup, TBackupKind::bkLog,
     SkipReason::NotPreferredReplica},
    {"PrimaryLogNotPreferred", "Ag", kPrimaryNotPreferred, Command::Backup, TBackupKind::bkLog,
     SkipReason::NotPreferredReplica},
    {"PrimaryFullWhateverThePreference", "Ag", kPrimaryNotPreferred, Command::Backup, TBackupKind::bkFull,
     SkipReason::None},
    {"ResolvingRole", "Ag", With([](DatabaseCondition& c) { c.role = Role::Resolving; }), Command::Backup,
     TBackupKind::bkLog, SkipReason::Resolving},
    {"UnknownRoleIsSent", "Ag", With([](DatabaseCondition& c) { c.role = Role::Unknown; }), Command::Backup,
     TBackupKind::bkFull, SkipReason::None},
    {"UnknownRoleIsNotShrunk", "Ag", With([](DatabaseCondition& c) { c.role = Role::Unknown; }),
     Command::ShrinkLog, TBackupKind::bkFull, SkipReason::AvailabilityGroup},
    {"PrimaryIsNotShrunk", "Ag", With([](DatabaseCondition& c) { c.role = Role::Primary; }), Command::ShrinkLog,
     TBackupKind::bkFull, SkipReason::AvailabilityGroup},
    {"OnlineShrink", "Sales", Online(), Command::ShrinkLog, TBackupKind::bkFull, SkipReason::None},
};

class Refusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, AreWhatTheServerWouldSay)
{
    const RefusalCase& c = GetParam();
    EXPECT_EQ(int(ServerRefuses(c.database, c.condition, c.command, c.kind)), int(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Conditions, Refusals, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// ---- the choice over a listing with states ----

ServerListing Listing(const QString& collation)
{
    ServerListing l;
    l.databases = DatabaseList(TextList(QStringList{"master", "Off", "Sales", "scratch1", "tempdb"}));
    l.conditions = {Online(Recovery::Simple), With([](DatabaseCondition& c) { c.state = State::Offline; }), Online(),
                    Online(), Online(Recovery::Simple)};
    l.collation = collation;
    return l;
}

TEST(ChoiceWithStates, AllSkipsInTheListingsOrderAndANamedDatabaseIsAlwaysSent)
{
    Choice c;
    c.all = true;
    ChosenDatabases chosen = ChooseDatabases(Listing({}), c, Command::Backup, TBackupKind::bkFull);
    EXPECT_EQ(CheckedNames(chosen.databases), QStringList({"master", "Sales", "scratch1"}));
    ASSERT_EQ(chosen.skipped.size(), 2u);
    EXPECT_EQ(chosen.skipped[0].name, "Off");
    EXPECT_EQ(int(chosen.skipped[0].reason), int(SkipReason::Offline));
    EXPECT_EQ(chosen.skipped[1].name, "tempdb");
    EXPECT_EQ(int(chosen.skipped[1].reason), int(SkipReason::TempdbBackup));

    c = {};
    c.databases = {"off", "TEMPDB"};
    chosen = ChooseDatabases(Listing("Chinese_PRC_CI_AS"), c, Command::Backup, TBackupKind::bkFull);
    EXPECT_EQ(CheckedNames(chosen.databases), QStringList({"Off", "tempdb"})) << "the server's own spelling";
    EXPECT_TRUE(chosen.skipped.empty());
    EXPECT_TRUE(chosen.notFound.isEmpty());
}

TEST(ChoiceWithStates, ComparesAsTheListingsCollationDoes)
{
    Choice c;
    c.databases = {"sales"};
    EXPECT_EQ(CheckedNames(ChooseDatabases(Listing("Latin1_General_CS_AS"), c, Command::Backup, TBackupKind::bkFull)
                               .databases),
              QStringList());
    EXPECT_EQ(ChooseDatabases(Listing("Latin1_General_CS_AS"), c, Command::Backup, TBackupKind::bkFull).notFound,
              QStringList({"sales"}));
    c = {};
    c.userOnly = true;
    c.excludes = {"SCRATCH*"};
    EXPECT_EQ(CheckedNames(ChooseDatabases(Listing("SQL_Latin1_General_CP1_CI_AS"), c, Command::Backup,
                                           TBackupKind::bkFull)
                               .databases),
              QStringList({"Sales"}));
    EXPECT_EQ(CheckedNames(ChooseDatabases(Listing("Latin1_General_100_BIN2"), c, Command::Backup, TBackupKind::bkFull)
                               .databases),
              QStringList({"Sales", "scratch1"}));
}

// ---- collations ----

// Two names are one database under a collation when the server says so.
struct SameNameCase {
    const char* name;
    const char* collation;
    const char16_t* a;
    const char16_t* b;
    bool same;
};

const SameNameCase kSameNames[] = {
    {"CaseUnderCi", "Chinese_PRC_CI_AS", u"Sales", u"sALES", true},
    {"CaseUnderCs", "Latin1_General_CS_AS", u"Sales", u"sales", false},
    {"CaseUnderBinary", "Latin1_General_BIN2", u"Sales", u"sales", false},
    {"AccentUnderAs", "Chinese_PRC_CI_AS", u"Café", u"Cafe", false},
    {"AccentUnderAi", "Latin1_General_CI_AI", u"Café", u"cafe", true},
    {"FullWidthUnderDefault", "Chinese_PRC_CI_AS", u"ｓａｌｅｓ", u"Sales", true},
    {"FullWidthUnderWs", "Japanese_CI_AS_WS", u"ｓａｌｅｓ", u"Sales", false},
    {"HalfWidthKatakanaUnderDefault", "Japanese_CI_AS", u"ｶﾅ", u"カナ", true},
    {"KanaTypeUnderDefault", "Japanese_CI_AS", u"かな", u"カナ", true},
    {"KanaTypeUnderKs", "Japanese_CI_AS_KS", u"かな", u"カナ", false},
    {"FullWidthUnderBinary", "Chinese_PRC_BIN2", u"ｓａｌｅｓ", u"sales", false},
    {"EmojiUnderCi", "Chinese_PRC_CI_AS", u"😀db", u"😀DB", true},
    {"ChineseAsItIs", "Chinese_PRC_CI_AS", u"销售库", u"销售库", true},
    // Named exactly: a leading U+FEFF is the name's own, not a byte-order mark.
    {"LeadingFeffUnderCi", "SQL_Latin1_General_CP1_CI_AS", u"\uFEFFbom", u"bom", false},
    {"LeadingFeffUnderCiBothWays", "Chinese_PRC_CI_AS", u"\uFEFFBOM", u"\uFEFFbom", true},
};

class SameNames : public testing::TestWithParam<SameNameCase> {};

TEST_P(SameNames, AreOneDatabaseWhereTheCollationSaysSo)
{
    const SameNameCase& c = GetParam();
    const NameComparison comparison = ComparisonOfCollation(c.collation);
    // As the code units stand: fromUtf16 would take a leading U+FEFF for a byte-order mark.
    const QString a = QStringView(c.a).toString(), b = QStringView(c.b).toString();
    EXPECT_EQ(NameKey(a, comparison) == NameKey(b, comparison), c.same);
    // A glob of the one name matches the other alike.
    EXPECT_EQ(GlobMatches(a, b, comparison), c.same);
}

INSTANTIATE_TEST_SUITE_P(Collations, SameNames, testing::ValuesIn(kSameNames),
                         [](const testing::TestParamInfo<SameNameCase>& info) { return info.param.name; });

// ---- the listing's text ----

TEST(CliListing, ReachesTheGroupViewsOnlyInDynamicTextAfterAskingVersionAndPermission)
{
    const QString sql = CliListingQuery();
    // Outside the two sp_executesql literals, only what every version has.
    QString outside;
    bool inLiteral = false;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        if (sql[i] == u'\'') {
            if (inLiteral && i + 1 < sql.size() && sql[i + 1] == u'\'') {
                ++i;
                continue;
            }
            inLiteral = !inLiteral;
            continue;
        }
        if (!inLiteral)
            outside += sql[i];
    }
    EXPECT_FALSE(inLiteral) << "every literal ends";
    EXPECT_FALSE(outside.contains("replica_id")) << outside.toStdString();
    EXPECT_FALSE(outside.contains("dm_hadr")) << outside.toStdString();
    EXPECT_FALSE(outside.contains("fn_hadr")) << outside.toStdString();
    EXPECT_TRUE(sql.contains("serverproperty('ProductVersion')"));
    EXPECT_TRUE(sql.contains("has_perms_by_name(null, null, 'VIEW SERVER STATE')"));
    EXPECT_EQ(sql.count("order by d.name"), 3) << "each branch in the server's name order";
    EXPECT_EQ(sql.count("serverproperty(''Collation'')"), 2);
    EXPECT_EQ(sql.count("serverproperty('Collation')"), 1);
}

// ---- where the data link file says the server is ----

struct PlaceCase {
    const char* name;
    const char* initString;
    ServerPlace expected;
};

const PlaceCase kPlaces[] = {
    {"HostAndPort", "Provider=SQLOLEDB.1;Password=secret;User ID=sa;Data Source=db1.example.com,1444",
     {"db1.example.com", "", 1444, "", true}},
    {"NamedInstance", "Provider=SQLOLEDB.1;Integrated Security=SSPI;Data Source=db1\\SQL2019",
     {"db1", "SQL2019", 0, "", true}},
    {"OdbcServerAndPort",
     "Provider=MSDASQL.1;Extended Properties=\"DRIVER={FreeTDS};SERVER=10.0.0.5;PORT=1500;UID=sa;PWD={secret}\"",
     {"10.0.0.5", "", 1500, "", true}},
    {"OdbcPortBeforeServer",
     "Provider=MSDASQL.1;Extended Properties=\"DRIVER={FreeTDS};PORT=1500;SERVER=10.0.0.5;UID=sa;PWD={secret}\"",
     {"10.0.0.5", "", 1500, "", true}},
    {"OdbcDataSource", "Provider=MSDASQL.1;Password=secret;Data Source=Payroll", {"", "", 0, "Payroll", true}},
    {"NoServer", "Provider=SQLOLEDB.1;User ID=sa", {}},
};

class Places : public testing::TestWithParam<PlaceCase> {};

TEST_P(Places, AreTheFilesServerNeverItsLogin)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString udl = dir.filePath("a.udl");
    fixtures::WriteDataLinkFile(udl, GetParam().initString);
    const ServerPlace place = PlaceOfDataLink(udl);
    const ServerPlace& e = GetParam().expected;
    EXPECT_EQ(place.known, e.known);
    EXPECT_EQ(place.host, e.host);
    EXPECT_EQ(place.instance, e.instance);
    EXPECT_EQ(place.port, e.port);
    EXPECT_EQ(place.dataSourceName, e.dataSourceName);
    for (const QString& field : {place.host, place.instance, place.dataSourceName})
        EXPECT_FALSE(field.contains("secret"));
}

INSTANTIATE_TEST_SUITE_P(DataLinks, Places, testing::ValuesIn(kPlaces),
                         [](const testing::TestParamInfo<PlaceCase>& info) { return info.param.name; });

TEST(Places, OfAMissingFileAreUnknown)
{
    EXPECT_FALSE(PlaceOfDataLink("/nonexistent/a.udl").known);
}

} // namespace
