// Listing lines as real servers write them (vsftpd, ProFTPD, Pure-FTPd, pyftpdlib,
// FileZilla Server, IIS), odd names, clock edges and garbage; then the listings of a live
// pyftpdlib server. Random input goes through the fuzz target in tests/fuzz.
#include "ftpclient/Listing.h"

#include "support/FtpServer.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

#include <chrono>
#include <ctime>
#include <gtest/gtest.h>
#include <map>

using vorn::ftp::ParseListLine;
using vorn::ftp::ParseMlsdLine;

namespace {

constexpr auto File = vorn::remote::EntryKind::File;
constexpr auto Folder = vorn::remote::EntryKind::Folder;

std::time_t Utc(int year, int month, int day, int hour = 0, int minute = 0)
{
    std::tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    return timegm(&tm);
}

// One comparable text per result, so a failure shows every field at once.
std::string Describe(const std::optional<sf::Info>& info)
{
    if (!info)
        return "(none)";
    const auto kind = info->kind == vorn::remote::EntryKind::Other ? "other"
        : info->IsFile()                                           ? "file"
                                                                   : "folder";
    return "[" + info->name + "] " + kind + " size=" + info->size + " time=" + info->time
        + (info->unusable.empty() ? "" : " unusable=" + info->unusable);
}

// What a line that cannot be read gives: an entry named `name` that the walk reports.
sf::Info Unread(const std::string& line, const std::string& name)
{
    sf::Info info;
    info.name = name;
    info.unusable = "Listing line not understood: " + line;
    return info;
}

struct Row {
    std::string line;
    std::optional<sf::Info> expected;
};

const std::time_t June2013 = Utc(2013, 6, 1, 12, 0);

} // namespace

TEST(MlsdLine, ReadsTheFactsAndKeepsTheNameByteForByte)
{
    const std::vector<Row> rows {
        // pyftpdlib
        { "modify=20120315142501;perm=radfwMT;size=300000;type=file;unique=fe00ga7231d; big.bin",
            sf::Info { "big.bin", File, "300000", "2012031514:25" } },
        { "modify=20120315000500;perm=eldfmMTcp;size=4096;type=dir;unique=fe00ga72348; a dir",
            sf::Info { "a dir", Folder, "4096", "2012031500:05" } },
        // ProFTPD, with its UNIX facts and the folder itself and its parent
        { "modify=20121231235959;perm=adfr;size=1234;type=file;unique=FD01U2E0282;UNIX.group=1000;"
          "UNIX.mode=0644;UNIX.owner=1000; report 2012.txt",
            sf::Info { "report 2012.txt", File, "1234", "2012123123:59" } },
        { "modify=20120315142501;perm=flcdmpe;type=cdir;unique=FD01U2E0281;UNIX.mode=0755; .", std::nullopt },
        { "modify=20120315142501;perm=flcdmpe;type=pdir;unique=FD01U2E0280;UNIX.mode=0755; ..",
            std::nullopt },
        // What is neither file nor folder is listed, for its row: no regular file.
        { "modify=20120315142501;perm=adfr;size=11;type=OS.unix=slink:/srv/data;unique=FD01U2; data-link",
            sf::Info { "data-link", vorn::remote::EntryKind::Other, "11", "2012031514:25" } },
        { "type=OS.unix=chardev;size=0;modify=20120315142501; null",
            sf::Info { "null", vorn::remote::EntryKind::Other, "0", "2012031514:25" } },
        // Pure-FTPd puts type first
        { "type=file;size=5678;modify=20000229000000;UNIX.mode=0644;UNIX.uid=1000;UNIX.gid=1000;unique="
          "803g2c0;"
          " notes.txt",
            sf::Info { "notes.txt", File, "5678", "2000022900:00" } },
        // FileZilla Server: milliseconds, UTF-8 names
        { "type=file;size=1234;modify=20120315142501.123;perm=awrdf; Übersicht 中文.txt",
            sf::Info { "Übersicht 中文.txt", File, "1234", "2012031514:25" } },
        { "Type=FILE;Size=12;Modify=20120315142501; CASE.TXT",
            sf::Info { "CASE.TXT", File, "12", "2012031514:25" } },
        // Only the first blank separates: the rest, CR aside, is the name.
        { "type=file;size=1;modify=20120315142501;   two leading, two trailing  \r\n",
            sf::Info { "  two leading, two trailing  ", File, "1", "2012031514:25" } },
        { "type=file;size=12;modify=20120315142501; name; with=facts; inside",
            sf::Info { "name; with=facts; inside", File, "12", "2012031514:25" } },
        { "type=file;size=0;modify=20120315142501; Icon\r\r\n",
            sf::Info { "Icon\r", File, "0", "2012031514:25" } },
        { "type=dir;modify=20120315142501; no size", sf::Info { "no size", Folder, "", "2012031514:25" } },
        { "type=file;size=18446744073709551615; largest",
            sf::Info { "largest", File, "18446744073709551615", "" } },
        { "type=file;size=18446744073709551616; too large", sf::Info { "too large", File, "", "" } },
        { "type=file;size=-5;modify=2012031514; short time", sf::Info { "short time", File, "", "" } },
        { "type=file;modify=20121315142501; month 13", sf::Info { "month 13", File, "", "" } },
        { "type=file;modify=20120230142501; Feb 30", sf::Info { "Feb 30", File, "", "" } },
        { "type=file;modify=20120315246001; hour 24", sf::Info { "hour 24", File, "", "" } },
        { "type=file;modify=20120315142501.; dot without digits",
            sf::Info { "dot without digits", File, "", "" } },
        { "type=dir;modify=20120315142501; .", std::nullopt },
        { "size=5;modify=20120315142501; untyped",
            Unread("size=5;modify=20120315142501; untyped", "untyped") },
        { "type=file;size=5;", Unread("type=file;size=5;", "type=file;size=5;") },
        { "type=file;size=5; ", Unread("type=file;size=5; ", "type=file;size=5;") },
        { " name-without-facts", Unread(" name-without-facts", "name-without-facts") },
        { "", std::nullopt },
        { "\r\n", std::nullopt },
    };
    for (const Row& row : rows)
        EXPECT_EQ(Describe(ParseMlsdLine(row.line)), Describe(row.expected)) << row.line;
}

TEST(UnixListLine, ReadsWhatUnixServersSend)
{
    const std::vector<Row> rows {
        // vsftpd lists numeric owners by default
        { "-rw-r--r--    1 1000     1000         1234 Mar 15 14:25 report.txt",
            sf::Info { "report.txt", File, "1234", "2013031514:25" } },
        { "-rw-r--r--    1 1000     1000         1234 Mar 15  2012 old.txt",
            sf::Info { "old.txt", File, "1234", "20120315" } },
        { "drwxr-xr-x    2 1000     1000         4096 Jan 02 09:05 docs",
            sf::Info { "docs", Folder, "4096", "2013010209:05" } },
        { "lrwxrwxrwx    1 0        0              11 Mar 15 14:25 current -> releases/42",
            sf::Info { "current", File, "", "2013031514:25" } },
        // ProFTPD
        { "-rw-r--r--   1 ftp      ftp      123456789012 Dec 31  1999 big archive.tar",
            sf::Info { "big archive.tar", File, "123456789012", "19991231" } },
        { "drwxr-xr-x   2 ftp      ftp          4096 Mar 15 14:25 .", std::nullopt },
        { "drwxr-xr-x   2 ftp      ftp          4096 Mar 15 14:25 ..", std::nullopt },
        // Pure-FTPd
        { "-rw-r--r--    1 1000       1000             5678 Jun  1 11:59 noon-ish",
            sf::Info { "noon-ish", File, "5678", "2013060111:59" } },
        // pyftpdlib
        { "-rw-r--r--   1 root     root       300000 Mar 15  2012 big.bin",
            sf::Info { "big.bin", File, "300000", "20120315" } },
        // FileZilla Server
        { "-rw-r--r-- 1 ftp ftp           1234 Mar 15 14:25 FileZilla file.txt",
            sf::Info { "FileZilla file.txt", File, "1234", "2013031514:25" } },
        { "drwxr-xr-x 1 ftp ftp              0 May 31 23:59 New folder",
            sf::Info { "New folder", Folder, "0", "2013053123:59" } },
        // ls --time-style=long-iso
        { "-rw-r--r-- 1 user group 42 2012-03-15 14:25 iso.txt",
            sf::Info { "iso.txt", File, "42", "2012031514:25" } },
        // ACL and SELinux markers after the permissions
        { "-rw-r--r--+ 1 user group 5 Mar 15 14:25 acl", sf::Info { "acl", File, "5", "2013031514:25" } },
        { "drwxr-xr-x. 2 user group 6 Mar 15 14:25 se", sf::Info { "se", Folder, "6", "2013031514:25" } },
    };
    for (const Row& row : rows)
        EXPECT_EQ(Describe(ParseListLine(row.line, June2013)), Describe(row.expected)) << row.line;
}

TEST(UnixListLine, KeepsOddNamesAndMissingColumns)
{
    const std::vector<Row> rows {
        { "-rw-r--r-- 1 u g 1 Mar 15 14:25 two  spaces, trailing  ",
            sf::Info { "two  spaces, trailing  ", File, "1", "2013031514:25" } },
        { "-rw-r--r-- 1 u g 1 Mar 15  2012  leading", sf::Info { " leading", File, "1", "20120315" } },
        { "-rw-r--r-- 1 u g 1 Mar 15 14:25 crlf\r\n", sf::Info { "crlf", File, "1", "2013031514:25" } },
        { "-rw-r--r-- 1 u g 10 Mar 15 14:25 résumé 文件.txt",
            sf::Info { "résumé 文件.txt", File, "10", "2013031514:25" } },
        { "-rw-r--r-- 1 u g 5 Mar 15 14:25 Mar 15 14:25 dated",
            sf::Info { "Mar 15 14:25 dated", File, "5", "2013031514:25" } },
        { "-rw-r--r-- 1 u g 5 Mar 15 14:25 a -> b", sf::Info { "a -> b", File, "5", "2013031514:25" } },
        { "-rw-r--r--\t1 u\tg 5 Mar 15 14:25 tabbed", sf::Info { "tabbed", File, "5", "2013031514:25" } },
        { "-rw-r--r--   1 owner        1234 Mar 15 14:25 no group",
            sf::Info { "no group", File, "1234", "2013031514:25" } },
        { "-rw-r--r-- 1 1234 Mar 15 14:25 no owner", sf::Info { "no owner", File, "1234", "2013031514:25" } },
        // An owner named like a month and a numeric group must not pass for the date.
        { "-rw-r--r-- 1 may 1 2048 Mar 15 14:25 month owner",
            sf::Info { "month owner", File, "2048", "2013031514:25" } },
        { "-rw-r--r-- 1 may 1 1234 Mar 15 14:25 month owner, small size",
            sf::Info { "month owner, small size", File, "1234", "2013031514:25" } },
        { "-rw-r--r-- 1 dec 12 Mar 15 14:25 month owner, no group",
            sf::Info { "month owner, no group", File, "12", "2013031514:25" } },
        { "-rw-r--r-- 1 u g 18446744073709551615 Mar 15 14:25 largest",
            sf::Info { "largest", File, "18446744073709551615", "2013031514:25" } },
        { "-rw-r--r-- 1 u g 5 Feb 30  2012 impossible date", sf::Info { "impossible date", File, "5", "" } },
    };
    for (const Row& row : rows)
        EXPECT_EQ(Describe(ParseListLine(row.line, June2013)), Describe(row.expected)) << row.line;
}

TEST(UnixListLine, ReportsWhatIsNoFileOrFolder)
{
    for (const std::string line : {
             "total 12",
             "",
         }) {
        EXPECT_EQ(Describe(ParseListLine(line, June2013)), "(none)") << line;
    }
    constexpr auto Other = vorn::remote::EntryKind::Other;
    const std::vector<Row> rows {
        // Devices, pipes and sockets come as entries the walk gives a row of their own.
        { "crw-rw-rw- 1 root root 1, 3 Mar 15 14:25 null", sf::Info { "null", Other, "", "2013031514:25" } },
        { "prw-r--r-- 1 u g 0 Mar 15 14:25 fifo", sf::Info { "fifo", Other, "", "2013031514:25" } },
        { "srwxrwxrwx 1 u g 0 Mar 15 14:25 socket", sf::Info { "socket", Other, "", "2013031514:25" } },
        { "hello world", Unread("hello world", "world") },
        { "-rw-r--r-- 1 u g 5 Mar 15 14:25 \r", Unread("-rw-r--r-- 1 u g 5 Mar 15 14:25 ", "14:25") },
        { "-rw-r--r-- 1 u g 18446744073709551616 Mar 15 14:25 size beyond 64 bits",
            Unread("-rw-r--r-- 1 u g 18446744073709551616 Mar 15 14:25 size beyond 64 bits", "bits") },
    };
    for (const Row& row : rows)
        EXPECT_EQ(Describe(ParseListLine(row.line, June2013)), Describe(row.expected)) << row.line;
}

// A date without a year is the latest one not after now, give or take a day for clocks and
// time zones; New Year and Feb 29 are where a naive rule goes wrong.
TEST(UnixListLine, InfersTheYearOfRecentDates)
{
    struct YearRow {
        std::time_t now;
        std::string date;
        std::string expected;
    };
    const std::time_t fifthOfJanuary = Utc(2013, 1, 5, 6, 0);
    const std::vector<YearRow> rows {
        { fifthOfJanuary, "Dec 31 23:59", "2012123123:59" },
        { fifthOfJanuary, "Jan 05 05:59", "2013010505:59" },
        { fifthOfJanuary, "Jan 05 10:00", "2013010510:00" }, // a few hours ahead
        { fifthOfJanuary, "Jan 06 05:59", "2013010605:59" }, // just within a day
        { fifthOfJanuary, "Jan 06 06:01", "2012010606:01" }, // beyond: last year's
        { fifthOfJanuary, "Feb 01 00:00", "2012020100:00" },
        { Utc(2013, 12, 31, 23, 0), "Jan 01 08:00", "2014010108:00" }, // server east of UTC
        { Utc(2013, 3, 1, 12, 0), "Feb 29 10:00", "2012022910:00" },
        { Utc(2015, 2, 28, 12, 0), "Feb 29 10:00", "2012022910:00" },
        { Utc(2012, 3, 1, 12, 0), "Feb 29 10:00", "2012022910:00" },
        { Utc(2101, 1, 1, 0, 0), "Feb 29 10:00", "2096022910:00" }, // 2100 is no leap year
    };
    for (const YearRow& row : rows) {
        const std::string line = "-rw-r--r-- 1 u g 5 " + row.date + " f";
        const auto entry = ParseListLine(line, row.now);
        ASSERT_TRUE(entry) << line;
        EXPECT_EQ(entry->time, row.expected) << line << " at " << row.now;
    }
}

TEST(DosListLine, ReadsWhatIisSends)
{
    const std::vector<Row> rows {
        { "03-15-12  02:25PM       <DIR>          folder",
            sf::Info { "folder", Folder, "", "2012031514:25" } },
        { "03-15-12  02:25PM                 1234 file.txt",
            sf::Info { "file.txt", File, "1234", "2012031514:25" } },
        { "03-15-12  12:05AM                    1 midnight.txt",
            sf::Info { "midnight.txt", File, "1", "2012031500:05" } },
        { "03-15-12  12:05PM                    1 noon.txt",
            sf::Info { "noon.txt", File, "1", "2012031512:05" } },
        { "03-15-12  11:59PM                    1 late.txt",
            sf::Info { "late.txt", File, "1", "2012031523:59" } },
        { "03-15-12  01:00AM                    1 early.txt",
            sf::Info { "early.txt", File, "1", "2012031501:00" } },
        { "03-15-2012  02:25PM       <DIR>          four digits",
            sf::Info { "four digits", Folder, "", "2012031514:25" } },
        { "03-15-12  14:25       <DIR>          twenty-four",
            sf::Info { "twenty-four", Folder, "", "2012031514:25" } },
        { "03-15-12  00:00                   77 midnight 24h",
            sf::Info { "midnight 24h", File, "77", "2012031500:00" } },
        { "01-01-70  12:00AM                    1 seventy",
            sf::Info { "seventy", File, "1", "1970010100:00" } },
        { "12-31-69  11:59PM                    1 sixty-nine",
            sf::Info { "sixty-nine", File, "1", "2069123123:59" } },
        { "03-15-12  02:25 PM                1234 spaced half",
            sf::Info { "spaced half", File, "1234", "2012031514:25" } },
        { "03-15-12  02:25pm       <dir>          lower case",
            sf::Info { "lower case", Folder, "", "2012031514:25" } },
        { "03-15-12  02:25PM 18446744073709551615 largest",
            sf::Info { "largest", File, "18446744073709551615", "2012031514:25" } },
        { "02-30-12  02:25PM                    5 impossible date",
            sf::Info { "impossible date", File, "5", "" } },
        { "03-15-12  02:25PM                   10 Ünïcode 名前  \r\n",
            sf::Info { "Ünïcode 名前  ", File, "10", "2012031514:25" } },
    };
    for (const Row& row : rows)
        EXPECT_EQ(Describe(ParseListLine(row.line, June2013)), Describe(row.expected)) << row.line;
}

// IIS right-aligns sizes (one blank before the name) and pads "<DIR>" with ten blanks, so
// blanks beyond those start the name; with less padding they are all separators.
TEST(DosListLine, KeepsLeadingBlanksWhereTheColumnsShowThem)
{
    const std::vector<Row> rows {
        { "03-15-12  02:25PM                 1234   padded file",
            sf::Info { "  padded file", File, "1234", "2012031514:25" } },
        { "03-15-12  02:25PM       <DIR>            padded folder",
            sf::Info { "  padded folder", Folder, "", "2012031514:25" } },
        { "03-15-12  02:25PM <DIR> short padding",
            sf::Info { "short padding", Folder, "", "2012031514:25" } },
        { "03-15-12  02:25PM <DIR>   three blanks",
            sf::Info { "three blanks", Folder, "", "2012031514:25" } },
    };
    for (const Row& row : rows)
        EXPECT_EQ(Describe(ParseListLine(row.line, June2013)), Describe(row.expected)) << row.line;
}

TEST(DosListLine, ReportsGarbage)
{
    for (const std::string line : {
             "13-15-12  02:25PM                    1 month 13",
             "03-32-12  02:25PM                    1 day 32",
             "03-15-12  13:25PM                    1 hour 13 PM",
             "03-15-12  00:25AM                    1 hour 0 AM",
             "03-15-12  24:00                      1 hour 24",
             "03-15-12  02:25PM",
             "03-15-12  02:25PM                 12a4 x",
             "03-15-12  02:25PM       <DIR>",
             "03-15-12  02:25PM       <DIR>          ",
             "03.15.12  02:25PM                    1 dots",
             "03-15/12  02:25PM                    1 mixed",
             "0",
             "03-15-1  02:25PM                    1 short year",
         }) {
        const auto entry = ParseListLine(line, June2013);
        ASSERT_TRUE(entry) << line;
        EXPECT_EQ(entry->unusable, "Listing line not understood: " + line);
    }
    for (const std::string line : {
             "03-15-12  02:25PM                 1234 .",
             "03-15-12  02:25PM       <DIR>          ..",
         }) {
        EXPECT_EQ(Describe(ParseListLine(line, June2013)), "(none)") << line;
    }
}

TEST(EntryName, RefusesNamesThatAreNoSinglePathComponent)
{
    // A backslash is an ordinary character of a POSIX name.
    for (const std::string name :
        { "plain", " lead", "trail ", "a -> b", "名前", "...", "..\\x", "a\\b.txt" })
        EXPECT_TRUE(vorn::ftp::IsSafeEntryName(name)) << name;
    for (const std::string& name :
        std::vector<std::string> { "", ".", "..", "a/b", "/", "../x", std::string("nul\0x", 5) })
        EXPECT_FALSE(vorn::ftp::IsSafeEntryName(name)) << name;
}

// The three listing forms of a real server, fetched with curl, read back into the files
// the test made: names with blanks and UTF-8, old and recent dates, a folder and a link.
TEST(ListingFromServer, ReadsBackWhatTheServerHolds)
{
    using namespace vorn::test;
    const std::time_t now = std::time(nullptr);
    const std::time_t recent = (now - 30 * 24 * 3600) / 60 * 60;
    char recentText[32];
    std::tm recentTm {};
    gmtime_r(&recent, &recentTm);
    std::strftime(recentText, sizeof recentText, "%Y%m%d%H:%M", &recentTm);
    const std::time_t old = Utc(2012, 3, 15, 14, 25);

    struct Variant {
        const char* name;
        bool mlsd;
        bool dosList;
    };
    for (const Variant& variant : { Variant { "MLSD", true, false }, Variant { "Unix LIST", false, false },
             Variant { "DOS LIST", false, true } }) {
        SCOPED_TRACE(variant.name);
        FtpServerOptions options;
        options.dosList = variant.dosList;
        FtpServer server(options);
        const auto& root = server.root();
        WriteFile(root / "big.bin", std::string(300000, 'x'));
        WriteFile(root / " lead and trail ", "12345");
        WriteFile(root / "ünï 名.txt", "1");
        std::filesystem::create_directory(root / "a dir");
        std::filesystem::create_symlink("big.bin", root / "link");
        SetModificationTime(root / "big.bin", old);
        SetModificationTime(root / " lead and trail ", recent);
        SetModificationTime(root / "ünï 名.txt", old);
        SetModificationTime(root / "a dir", old);
        SetModificationTime(root / "link", old);

        std::vector<std::string> argv { "/usr/bin/curl", "-s", "-S", "--max-time", "20" };
        if (variant.mlsd)
            argv.insert(argv.end(), { "-X", "MLSD" });
        argv.push_back("ftp://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/");
        TempDir logs;
        Subprocess curl(argv, logs.path() / "curl.log");
        const std::optional<std::string> listing = curl.ReadAll(std::chrono::seconds(30));
        ASSERT_TRUE(listing && curl.Wait(std::chrono::seconds(30)) == 0)
            << ReadFile(logs.path() / "curl.log");

        std::map<std::string, sf::Info> entries;
        std::size_t lines = 0;
        for (std::size_t at = 0; at < listing->size();) {
            const std::size_t end = std::min(listing->find('\n', at), listing->size());
            const std::string line = listing->substr(at, end - at);
            at = end + 1;
            ++lines;
            const auto entry = variant.mlsd ? ParseMlsdLine(line) : ParseListLine(line, now);
            ASSERT_TRUE(entry) << line;
            EXPECT_EQ(entry->unusable, "") << line;
            entries[entry->name] = *entry;
        }
        EXPECT_EQ(lines, 5u) << *listing;

        // MLSD and DOS dates carry the time of day; Unix LIST drops it for old files.
        const std::string oldText = variant.dosList || variant.mlsd ? "2012031514:25" : "20120315";
        EXPECT_EQ(Describe(entries["big.bin"]), Describe(sf::Info { "big.bin", File, "300000", oldText }));
        EXPECT_EQ(Describe(entries[" lead and trail "]),
            Describe(sf::Info { " lead and trail ", File, "5", recentText }));
        EXPECT_EQ(Describe(entries["ünï 名.txt"]), Describe(sf::Info { "ünï 名.txt", File, "1", oldText }));
        ASSERT_EQ(entries.count("a dir"), 1u);
        EXPECT_FALSE(entries["a dir"].IsFile());
        ASSERT_EQ(entries.count("link"), 1u);
        EXPECT_TRUE(entries["link"].IsFile());
    }
}
