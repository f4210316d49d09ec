#include "common/LoopbackHttpServer.h"
#include "common/TestServers.h"
#include "storage/uS3Storage.h"
#include "tests/storage/S3CutProxy.h"
#include "tests/storage/S3ScriptedServer.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace bfs;
using namespace bfs::test;

namespace {

const std::string ACCESS = "bfsaccess";
const std::string SECRET = "bfs-s3-secret/4711+";
const std::string BUCKET = "bfstest";

// The child elements named Name, whatever namespace prefix they carry.
std::vector<pugi::xml_node> Children(const pugi::xml_node& Node, const char* Name) {
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node c : Node.children()) {
        const std::string n = c.name();
        if (n == Name || (n.size() > std::strlen(Name) && n.ends_with(std::string(":") + Name)))
            out.push_back(c);
    }
    return out;
}
pugi::xml_node Child(const pugi::xml_node& Node, const char* Name) {
    const auto all = Children(Node, Name);
    return all.empty() ? pugi::xml_node() : all.front();
}

std::string Joined(const std::vector<std::string>& Lines) {
    std::string out;
    for (const auto& l : Lines) out += l + "\n";
    return out;
}

class S3StorageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        BFS_REQUIRE_PROGRAM(NODE);
        BFS_REQUIRE_PROGRAM(S3Launcher().c_str());
        BFS_REQUIRE_PROGRAM(S3rverInstalled().c_str());
        ASSERT_TRUE(Server.Start(ACCESS, SECRET, BUCKET + ",UpperCase"));
        Client.Create(ACCESS, SECRET);
        Client.Endpoint = Server.Endpoint();
    }

    // Every key under Prefix, paging through the listing 1000 at a time.
    std::vector<std::string> ListAll(const std::string& Prefix, int* Pages = nullptr) {
        std::vector<std::string> keys;
        std::string marker;
        for (int page = 1;; ++page) {
            std::string xml;
            std::string query = "prefix=" + TS3Storage::EncodePath(Prefix) + "&max-keys=1000";
            if (!marker.empty()) query += "&marker=" + TS3Storage::EncodePath(marker);
            if (!Client.ListBucketQuery(BUCKET, query, xml)) {
                ADD_FAILURE() << Joined(Client.ErrorText);
                return keys;
            }
            pugi::xml_document doc;
            EXPECT_TRUE(doc.load_string(xml.c_str()));
            const pugi::xml_node result = Child(doc, "ListBucketResult");
            for (pugi::xml_node c : Children(result, "Contents"))
                keys.push_back(Child(c, "Key").text().get());
            if (Pages) *Pages = page;
            if (std::string(Child(result, "IsTruncated").text().get()) != "true" || keys.empty()) return keys;
            const std::string next = Child(result, "NextMarker").text().get();
            marker = next.empty() ? keys.back() : next;
        }
    }

    TS3Server Server;
    TS3Storage Client;
};

}  // namespace

TEST(S3SigningTest, KnownAnswerAndNames) {
    TS3Storage s3;
    s3.Create("AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
    EXPECT_EQ(s3.SignRequest("GET", "", "", "Tue, 27 Mar 2007 19:36:42 +0000", "/johnsmith/photos/puppy.jpg"),
              "Authorization: AWS AKIAIOSFODNN7EXAMPLE:bWq2s1WEIj+Ydj0vQ697zp+IXMU=");
    EXPECT_EQ(s3.Scheme, "http://");
    s3.SetUseSSL(true);
    EXPECT_TRUE(s3.GetUseSSL());
    EXPECT_EQ(s3.Scheme, "https://");

    const struct {
        std::string Key, Encoded;
    } keys[] = {
        {"  a/b_c.txt ", "a%2Fb%5Fc.txt"},
        {"__BramlowFileSync__", "%5F%5FBramlowFileSync%5F%5F"},
        {"a&b+c%d#e?f=g", "a%26b%2Bc%25d%23e%3Ff%3Dg"},
        {"x y\"z~", "x%20y%22z%7E"},
        {"Grüße", "Gr%C3%BC%C3%9Fe"},
        {"A-z.0_9", "A-z.0%5F9"},
    };
    for (const auto& k : keys) EXPECT_EQ(TS3Storage::EncodeKey(k.Key), k.Encoded) << k.Key;
    EXPECT_EQ(TS3Storage::EncodePath(" a b "), "%20a%20b%20");  // object keys keep their blanks

    s3.Create("id", "secret");
    EXPECT_EQ(s3.MakeBucketName("  photos "), "id-photos");
    EXPECT_EQ(s3.DisplayBucketName("id-photos-id-2"), "photos-2");
    // A bucket name holds no capital: a real key id is upper case.
    s3.Create("AKIAEXAMPLE", "secret");
    EXPECT_EQ(s3.MakeBucketName("photos"), "akiaexample-photos");
    EXPECT_EQ(s3.DisplayBucketName("akiaexample-photos"), "photos");
    EXPECT_EQ(s3.DisplayBucketName("AKIAEXAMPLE-photos"), "photos");
}

TEST(S3SigningTest, DateIsEnglishInEveryLocale) {
    // Build a German locale where the machine lacks one.
    TServerFolder locales("bfs-locale");
    const std::string oldLocale = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        RunQuiet({"localedef", "-i", "de_DE", "-f", "UTF-8", locales.Path + "/de_DE.UTF-8"});
        ::setenv("LOCPATH", locales.Path.c_str(), 1);
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
            ::unsetenv("LOCPATH");
            GTEST_SKIP() << "no German locale";
        }
    }
    const std::string oldTz = std::getenv("TZ") ? std::getenv("TZ") : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const std::time_t when = 1175024202;  // Tue, 27 Mar 2007 19:36:42 UTC
    char german[32] = {};
    const std::tm tm = *std::gmtime(&when);
    std::strftime(german, sizeof german, "%a %b", &tm);
    EXPECT_EQ(std::string(german), "Di Mär");  // the locale really is German
    EXPECT_EQ(TS3Storage::Rfc822Date(when), "Tue, 27 Mar 2007 19:36:42 +0000");
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    EXPECT_EQ(TS3Storage::Rfc822Date(when), "Tue, 27 Mar 2007 21:36:42 +0200");
    EXPECT_EQ(TS3Storage::Rfc822Date(when - 79L * 86400), "Sun, 7 Jan 2007 20:36:42 +0100");
    ::setenv("TZ", oldTz.c_str(), 1);
    if (oldTz.empty()) ::unsetenv("TZ");
    ::tzset();
    std::setlocale(LC_ALL, oldLocale.c_str());
    ::unsetenv("LOCPATH");
}

TEST_F(S3StorageTest, ObjectRoundTrip) {
    const std::string body("line one\r\nbinary \0\xff end", 22);
    ASSERT_TRUE(Client.PutObject(BUCKET, "dir/file.bin", body, true)) << Joined(Client.ErrorText);
    EXPECT_TRUE(Client.ErrorText.empty());

    std::string got = "kept:";
    ASSERT_TRUE(Client.GetObject(BUCKET, "dir/file.bin", got)) << Joined(Client.ErrorText);
    EXPECT_EQ(got, "kept:" + body);  // appended

    std::map<std::string, std::string> headers;
    ASSERT_TRUE(Client.HeadObject(BUCKET, "dir/file.bin", &headers)) << Joined(Client.ErrorText);
    EXPECT_EQ(headers["content-length"], std::to_string(body.size()));
    EXPECT_EQ(headers["content-type"], "binary/octet-stream");

    ASSERT_TRUE(Client.CopyObject(BUCKET, "dir/file.bin", BUCKET, "copy/of file.bin"))
        << Joined(Client.ErrorText);
    got.clear();
    ASSERT_TRUE(Client.GetObject(BUCKET, "copy/of file.bin", got));
    EXPECT_EQ(got, body);
    ASSERT_TRUE(Client.CopyObject(BUCKET, "copy/of file.bin", BUCKET, "Grüße_2.bin"))
        << Joined(Client.ErrorText);
    got.clear();
    ASSERT_TRUE(Client.GetObject(BUCKET, "Grüße_2.bin", got));
    EXPECT_EQ(got, body);

    ASSERT_TRUE(Client.DeleteObject(BUCKET, "dir/file.bin")) << Joined(Client.ErrorText);
    got = "unchanged";
    EXPECT_FALSE(Client.GetObject(BUCKET, "dir/file.bin", got));
    EXPECT_EQ(got, "unchanged");
    ASSERT_FALSE(Client.ErrorText.empty());
    EXPECT_EQ(Client.ErrorText[0].rfind("Http Result: 404", 0), 0u) << Client.ErrorText[0];
    EXPECT_NE(Joined(Client.ErrorText).find("NoSuchKey"), std::string::npos);
    EXPECT_FALSE(Client.HeadObject(BUCKET, "dir/file.bin"));
    EXPECT_FALSE(Client.CopyObject(BUCKET, "dir/file.bin", BUCKET, "again"));

    // A bucket made, listed and deleted through an empty key.
    ASSERT_TRUE(Client.PutBucket("second")) << Joined(Client.ErrorText);
    std::string xml;
    ASSERT_TRUE(Client.ListAllBuckets(xml));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    std::set<std::string> names;
    for (pugi::xml_node b : Children(Child(Child(doc, "ListAllMyBucketsResult"), "Buckets"), "Bucket"))
        names.insert(Child(b, "Name").text().get());
    EXPECT_EQ(names, (std::set<std::string>{BUCKET, "UpperCase", "second"}));
    EXPECT_TRUE(Client.DeleteObject("second", "")) << Joined(Client.ErrorText);
    EXPECT_FALSE(Client.ListBucket("second", xml));
}

TEST_F(S3StorageTest, EmptyUploadCarriesLengthAndType) {
    const struct {
        bool Binary;
        const char* Type;
    } cases[] = {{true, "binary/octet-stream"}, {false, "text/html"}};
    for (const auto& c : cases) {
        const std::string key = std::string("empty-") + (c.Binary ? "bin" : "text");
        ASSERT_TRUE(Client.PutObject(BUCKET, key, "", c.Binary)) << Joined(Client.ErrorText);
        std::map<std::string, std::string> headers;
        ASSERT_TRUE(Client.HeadObject(BUCKET, key, &headers));
        EXPECT_EQ(headers["content-length"], "0");
        EXPECT_EQ(headers["content-type"], c.Type);
        std::string got;
        EXPECT_TRUE(Client.GetObject(BUCKET, key, got));
        EXPECT_EQ(got, "");
    }
}

// Every upload carries the digest of what it sends, signed (the launcher refuses a signature that
// does not cover the header as sent).
TEST_F(S3StorageTest, UploadsCarryTheirDigest) {
    TS3CutProxy proxy(Server.Port);
    TS3Storage viaProxy;
    viaProxy.Create(ACCESS, SECRET);
    viaProxy.Endpoint = proxy.Endpoint();
    const struct {
        std::string Body, MD5;  // the Base64 of the body's MD5 digest
    } cases[] = {{"", "1B2M2Y8AsgTpgAmY7PhCfg=="}, {"hello", "XUFAKrxLKna5cZ2REBfFkg=="}};
    for (const auto& c : cases) {
        ASSERT_TRUE(viaProxy.PutObject(BUCKET, "k", c.Body, true)) << Joined(viaProxy.ErrorText);
        ASSERT_FALSE(proxy.Heads().empty());
        EXPECT_NE(proxy.Heads().back().find("\r\nContent-MD5: " + c.MD5 + "\r\n"), std::string::npos)
            << proxy.Heads().back();
    }
}

TEST_F(S3StorageTest, AwkwardKeysKeepTheirBytes) {
    const std::vector<std::string> keys = {
        "a&b.txt",
        "a+b.txt",
        "100%.txt",
        "with blanks inside.txt",
        "Grüße/日本語 ключ.txt",
        "__BramlowFileSync__/state",
        "q?x=1#frag",
        "semi;colon:at@[x]",
    };
    for (const auto& key : keys) {
        ASSERT_TRUE(Client.PutObject(BUCKET, key, "body of " + key, false))
            << key << Joined(Client.ErrorText);
        std::string got;
        ASSERT_TRUE(Client.GetObject(BUCKET, key, got)) << key << Joined(Client.ErrorText);
        EXPECT_EQ(got, "body of " + key);
    }
    std::vector<std::string> listed = ListAll("");
    std::set<std::string> expected(keys.begin(), keys.end());
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
    // A prefix with awkward bytes narrows the list.
    listed = ListAll("Grüße/");
    EXPECT_EQ(listed, std::vector<std::string>{"Grüße/日本語 ключ.txt"});
    for (const auto& key : keys) EXPECT_TRUE(Client.DeleteObject(BUCKET, key)) << key;
    EXPECT_TRUE(ListAll("").empty());
}

TEST_F(S3StorageTest, ListsPageThroughThousandsOfKeys) {
    // A marker with "&" and "+" must be encoded or the next page starts in the wrong place.
    std::set<std::string> expected;
    for (int i = 0; i < 2500; ++i) {
        char key[64];
        std::snprintf(key, sizeof key, "many/k&%04d+x.txt", i);
        expected.insert(key);
        ASSERT_TRUE(Client.PutObject(BUCKET, key, "", true)) << key << Joined(Client.ErrorText);
    }
    ASSERT_TRUE(Client.PutObject(BUCKET, "other.txt", "x", true));
    int pages = 0;
    const std::vector<std::string> listed = ListAll("many/", &pages);
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(listed.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
}

TEST_F(S3StorageTest, FailuresAreReportedWithoutTheSecret) {
    const std::string wrongSecret = "not-the-secret-0815";
    TS3Storage wrong;
    wrong.Create(ACCESS, wrongSecret);
    wrong.Endpoint = Server.Endpoint();
    TS3Storage closed;
    closed.Create(ACCESS, SECRET);
    closed.Endpoint = "127.0.0.1:" + std::to_string(FreePort());

    const struct {
        const char* Name;
        TS3Storage* S3;
        std::string Bucket;
        bool MakeBucket;
        std::string Head;  // the start of ErrorText[0]
        std::string Code;  // in the body lines
    } cases[] = {
        {"wrong secret", &wrong, BUCKET, false, "Http Result: 403", "SignatureDoesNotMatch"},
        {"missing bucket", &Client, "nosuchbucket", false, "Http Result: 404", "NoSuchBucket"},
        {"closed port", &closed, BUCKET, false, "Http Result: ", ""},
        {"upper-case bucket", &Client, "NewUpper", true, "Http Result: 400", "InvalidBucketName"},
    };
    for (const auto& c : cases) {
        std::string xml = "unchanged";
        if (c.MakeBucket)
            EXPECT_FALSE(c.S3->PutBucket(c.Bucket)) << c.Name;
        else
            EXPECT_FALSE(c.S3->ListBucket(c.Bucket, xml)) << c.Name;
        EXPECT_EQ(xml, "unchanged") << c.Name;
        ASSERT_FALSE(c.S3->ErrorText.empty()) << c.Name;
        EXPECT_EQ(c.S3->ErrorText[0].rfind(c.Head, 0), 0u) << c.Name << ": " << c.S3->ErrorText[0];
        EXPECT_GT(c.S3->ErrorText[0].size(), std::string("Http Result: ").size()) << c.Name;
        const std::string all = Joined(c.S3->ErrorText);
        EXPECT_NE(all.find(c.Code), std::string::npos) << c.Name << ": " << all;
        EXPECT_EQ(all.find(SECRET), std::string::npos) << c.Name;
        EXPECT_EQ(all.find(wrongSecret), std::string::npos) << c.Name;
    }
    // A success empties the text of the failure before it.
    std::string xml;
    EXPECT_TRUE(Client.ListBucket(BUCKET, xml)) << Joined(Client.ErrorText);
    EXPECT_TRUE(Client.ErrorText.empty());
}

TEST(S3StatusTest, SuccessIsTheStatusCodeAlone) {
    // The loopback server's reason phrase is always "X": only the status decides.
    TLoopbackHttpServer server([](const std::string& Path) -> TLoopbackHttpServer::TReply {
        if (Path == "/b/ok") return {200, "<ListBucketResult/>"};
        if (Path == "/b/nocontent") return {204};
        if (Path == "/b/created") return {201};
        if (Path == "/b/silent") return {0, {}, TLoopbackHttpServer::TKind::Silent};
        return {404, "<Error><Code>NoSuchKey</Code></Error>"};
    });
    ASSERT_TRUE(server.Started());
    TS3Storage s3;
    s3.Create(ACCESS, SECRET);
    s3.Endpoint = server.Url().substr(7, server.Url().size() - 8);
    std::string body;
    EXPECT_TRUE(s3.GetObject("b", "ok", body));
    EXPECT_EQ(body, "<ListBucketResult/>");
    EXPECT_FALSE(s3.GetObject("b", "nocontent", body));
    EXPECT_FALSE(s3.PutObject("b", "created", "x", true));
    EXPECT_EQ(s3.ErrorText, std::vector<std::string>{"Http Result: 201 X"});
    EXPECT_TRUE(s3.DeleteObject("b", "ok"));
    EXPECT_TRUE(s3.DeleteObject("b", "nocontent"));
    EXPECT_FALSE(s3.DeleteObject("b", "missing"));
    EXPECT_EQ(s3.ErrorText,
              (std::vector<std::string>{"Http Result: 404 X", "<Error><Code>NoSuchKey</Code></Error>"}));

    // An abort from another thread ends a request that waits for its answer; the next one runs.
    std::atomic<bool> done{false};
    std::thread aborter([&] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            s3.AbortRequest();
        }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(s3.GetObject("b", "silent", body));
    done = true;
    aborter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(s3.GetObject("b", "ok", body)) << Joined(s3.ErrorText);
}

TEST(S3RetryTest, RepeatsWhatMayPassAndNothingElse) {
    using TKind = TLoopbackHttpServer::TKind;
    using TReply = TScriptedS3::TReply;
    TScriptedS3 service;
    ASSERT_TRUE(service.Started());
    TS3Storage s3;
    s3.Create(ACCESS, SECRET);
    s3.Endpoint = service.Endpoint();
    s3.SetLimits({.ConnectTimeoutMs = 2000,
                  .ReadTimeoutMs = 300,
                  .RetryDelaysMs = {10, 20, 40},
                  .MaxReplyBody = 1000});
    const std::string large(2000, 'x');
    enum class TCall { Get, Delete, Copy, PutBucket, List };
    const struct {
        const char* Name;
        TCall Call;
        std::vector<TReply> Script;
        bool Ok;
        int Requests;
        std::string Head;  // the start of ErrorText[0] of a failure
    } cases[] = {
        {"503 once", TCall::Get, {{503}}, true, 2, ""},
        {"500 every time", TCall::Get, {{500}, {500}, {500}, {500}}, false, 4, "Http Result: 500"},
        {"silent past the limit once", TCall::Get, {{200, "late", TKind::Late, 1500}}, true, 2, ""},
        {"cut within the body once", TCall::Get, {{200, "whole body", TKind::Truncate}}, true, 2, ""},
        {"missing", TCall::Get, {{404}}, false, 1, "Http Result: 404"},
        {"deletion gone after a repeat", TCall::Delete, {{503}, {404}}, false, 2, "Http Result: 404"},
        {"copy failing inside a 200",
         TCall::Copy,
         {{200, "<Error><Code>InternalError</Code></Error>"}},
         true,
         2,
         ""},
        {"copy refused inside a 200",
         TCall::Copy,
         {{200, "<Error><Code>AccessDenied</Code></Error>"}},
         false,
         1,
         "Http Result: 200"},
        {"bucket creation", TCall::PutBucket, {{503}}, false, 1, "Http Result: 503"},
        {"list over the cap",
         TCall::List,
         {{200, large}},
         false,
         1,
         "Http Result: a reply of more than 1000"},
        {"error over the cap",
         TCall::Get,
         {{403, large}},
         false,
         1,
         "Http Result: a reply of more than 1000"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string bucket = "b" + std::to_string(++n);
        const bool onBucket = c.Call == TCall::PutBucket || c.Call == TCall::List;
        const std::string path = "/" + bucket + (onBucket ? "" : "/k");
        service.Script(path, c.Script);
        std::string body = "kept:";
        bool ok = false;
        switch (c.Call) {
            case TCall::Get:
                ok = s3.GetObject(bucket, "k", body);
                break;
            case TCall::Delete:
                ok = s3.DeleteObject(bucket, "k");
                break;
            case TCall::Copy:
                ok = s3.CopyObject(bucket, "src", bucket, "k");
                break;
            case TCall::PutBucket:
                ok = s3.PutBucket(bucket);
                break;
            case TCall::List:
                ok = s3.ListBucket(bucket, body);
                break;
        }
        EXPECT_EQ(ok, c.Ok) << Joined(s3.ErrorText);
        EXPECT_EQ(service.Requests(path), c.Requests);
        // A repeated download starts again: nothing of a cut attempt stays.
        if (c.Call == TCall::Get) {
            EXPECT_EQ(body, std::string("kept:") + (c.Ok ? TScriptedS3::WHOLE : ""));
        }
        if (c.Ok) continue;
        ASSERT_FALSE(s3.ErrorText.empty());
        EXPECT_TRUE(s3.ErrorText[0].starts_with(c.Head)) << s3.ErrorText[0];
        EXPECT_LT(Joined(s3.ErrorText).size(), 1200u);  // a long reply is not kept whole
    }
}

// A service may think for a while before it answers (a large copy): longer than the update check's
// five seconds is no failure. After a 503 the request goes again.
TEST(S3RetryTest, SlowAnswerThen503Succeeds) {
    TScriptedS3 service;
    ASSERT_TRUE(service.Started());
    service.Script("/b/k",
                   {{503, "<Error><Code>SlowDown</Code></Error>", TLoopbackHttpServer::TKind::Late, 6000}});
    TS3Limits limits;  // the limits every client has
    limits.RetryDelaysMs = {10};
    TS3Storage s3;
    s3.Create(ACCESS, SECRET);
    s3.Endpoint = service.Endpoint();
    s3.SetLimits(limits);
    std::string body;
    EXPECT_TRUE(s3.CopyObject("b", "src", "b", "k")) << Joined(s3.ErrorText);
    EXPECT_EQ(service.Requests("/b/k"), 2);
}

// An abort ends the wait before a repeat, as it ends a request, and nothing is sent after it. (Were
// the wait not ended, the call would return only after the twenty seconds.)
TEST(S3RetryTest, AbortEndsTheWaitBeforeARepeat) {
    TScriptedS3 service;
    ASSERT_TRUE(service.Started());
    service.Script("/b/k", {{503}, {503}});
    TS3Storage s3;
    s3.Create(ACCESS, SECRET);
    s3.Endpoint = service.Endpoint();
    s3.SetLimits({.RetryDelaysMs = {20000, 20000}});
    std::thread aborter([&] {
        while (service.Requests("/b/k") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        s3.AbortRequest();
    });
    std::string body;
    EXPECT_FALSE(s3.GetObject("b", "k", body));
    aborter.join();
    EXPECT_EQ(service.Requests("/b/k"), 1);
}

// Reply texts are read in one pass each, with the results they always had: entity tags decoded
// once, every whole secret hidden (from the left, as found), and of an error body its first 4 KiB.
TEST(S3ReplyTextTest, EntityTagsAndErrorTexts) {
    TScriptedS3 service;
    ASSERT_TRUE(service.Started());
    const struct {
        std::string Tag, Decoded;
    } tags[] = {
        {"&quot;d41d8cd98f00b204e9800998ecf8427e&quot;", "\"d41d8cd98f00b204e9800998ecf8427e\""},
        {"&#34;abc&#34;", "\"abc\""},
        {"&amp;quot;&amp;amp;&lt;&gt;&apos;", "&quot;&amp;<>'"},
        {"&&quot;a & b &am; &", "&\"a & b &am; &"},
        {"", ""},
    };
    const std::string tail(5000, 'z');
    const struct {
        std::string Secret, Body;
        std::vector<std::string> Lines;  // ErrorText after its first line
    } errors[] = {
        {SECRET, SECRET, {"***"}},
        {SECRET,
         "a" + SECRET + SECRET + "b\r\n" + SECRET.substr(0, 5) + SECRET + "\nend",
         {"a******b", "bfs-s***", "end"}},
        {"abcab", "ababcabcab", {"ab***cab"}},  // a secret that overlaps itself
        {SECRET, std::string(4090, 'x') + SECRET + tail, {std::string(4090, 'x') + "***"}},
        {SECRET, tail, {std::string(4096, 'z')}},
        {SECRET,
         std::string(4095, 'y') + "\xC3\xA9" + tail,
         {std::string(4095, 'y')}},  // not within a character
    };
    TS3Storage s3;
    s3.Create(ACCESS, SECRET);
    s3.Endpoint = service.Endpoint();
    int n = 0;
    for (const auto& t : tags) {
        const std::string key = "e" + std::to_string(++n);
        service.Script("/b/" + key,
                       {{200, "<CopyObjectResult><ETag>" + t.Tag + "</ETag></CopyObjectResult>"}});
        std::string etag = "unset";
        EXPECT_TRUE(s3.CopyObject("b", "src", "b", key, &etag)) << t.Tag;
        EXPECT_EQ(etag, t.Decoded) << t.Tag;
    }
    for (const auto& e : errors) {
        const std::string key = "k" + std::to_string(++n);
        service.Script("/b/" + key, {{403, e.Body}});
        s3.Create(ACCESS, e.Secret);
        std::string body;
        EXPECT_FALSE(s3.GetObject("b", key, body));
        std::vector<std::string> lines{"Http Result: 403 X"};
        lines.insert(lines.end(), e.Lines.begin(), e.Lines.end());
        EXPECT_EQ(s3.ErrorText, lines) << e.Body.substr(0, 60);
    }
}
