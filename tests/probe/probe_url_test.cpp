// Which URLs the probe accepts, and the host and port it takes from them.
#include <gtest/gtest.h>

#include "posix/probe.h"

namespace {

struct Accepted {
    const wchar_t* url;
    const char* host;
    const char* port;
    bool isIpv6Literal;
};

} // namespace

TEST(ProbeUrl, TakesHostAndPortFromHttpAndHttpsUrls) {
    const Accepted cases[] = {
        {L"https://www.google.com", "www.google.com", "443", false},
        {L"http://example.com", "example.com", "80", false},
        {L"HTTPS://Example.COM:8443/path?query#part", "Example.COM", "8443", false},
        {L"https://host:/", "host", "443", false},
        {L"http://127.0.0.1:00080", "127.0.0.1", "80", false},
        {L"http://[::1]:8080/", "::1", "8080", true},
        {L"https://[2001:db8::1]", "2001:db8::1", "443", true},
        {L"https://[::1]:", "::1", "443", true},
        {L"https://[::ffff:192.0.2.1]:65535", "::ffff:192.0.2.1", "65535", true},
        {L"http://user:secret@host.example:81/", "host.example", "81", false},
        {L"https://trailing.dot.example.", "trailing.dot.example.", "443", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.host << " " << c.port);
        const auto target = standin::parseProbeUrl(c.url);
        ASSERT_TRUE(target.has_value());
        EXPECT_EQ(target->host, c.host);
        EXPECT_EQ(target->port, c.port);
        EXPECT_EQ(target->isIpv6Literal, c.isIpv6Literal);
    }
}

TEST(ProbeUrl, RefusesWhatIsMalformedOrUnsupported) {
    const std::wstring cases[] = {
        L"",
        L"www.google.com",
        L"ftp://host",
        L"https//host",
        L"https:/host",
        L"https://",
        L"https://:443",
        L"https:///path",
        L"https://host:0",
        L"https://host:65536",
        L"https://host:123456",
        L"https://host:99999999999999999999",
        L"https://host:8a",
        L"https://host:-1",
        L"https://host:80:90",
        L"https://ho st",
        L"https://host\n",
        L"https://ex%61mple.com",
        L"https://h\u00f4te.example",
        L"https://[::1",
        L"https://[]:80",
        L"https://[::1]x",
        L"https://[zz::1]",
        L"https://[fe80::1%25eth0]",
        L"https://" + std::wstring(254, L'a'),
        L"https://host/" + std::wstring(standin::maxUrlLength, L'p'),
    };
    for (const auto& url : cases) {
        SCOPED_TRACE(std::string(url.begin(), url.begin() + std::min<std::size_t>(url.size(), 40)));
        EXPECT_FALSE(standin::parseProbeUrl(url).has_value());
    }
}
