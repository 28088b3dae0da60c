// mox-http-get against the h11 peer: what it prints for a deflated answer, and how it fails.

#include "MoxHttpd/HttpTestPeer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace
{

struct ToolRun
{
    int status = -1;
    std::string output;
};

// Runs the tool with the URL; stdout and stderr together.
ToolRun RunTool(const std::string& url)
{
    ToolRun run;
    const std::string command = std::string(MOX_HTTP_GET) + " --timeout=10000 '" + url + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char block[4096];
    std::size_t n;
    while ((n = fread(block, 1, sizeof block, pipe)) > 0)
        run.output.append(block, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(HttpGetTool, PrintsTheHeadAndTheBodysLengthAndHashOrWhyItFailed)
{
    MoxHttpdTest::CHttpPeer peer;
    const std::string base = "http://127.0.0.1:" + std::to_string(peer.Port());
    uint16_t closedPort = 0;
    {
        CLoopbackListener listener; // closed again at once: nothing listens on its port
        closedPort = listener.Port();
    }
    const struct
    {
        std::string url;
        int status;
        std::vector<std::string> lines;
    } cases[] = {
        {base + "/scenario/deflate-zlib",
         0,
         {"HTTP/1.1 200 OK\n", "Content-Encoding: deflate\n", "Content-Length: 372\n",
          // Python's hashlib over the peer's bytes: the body as sent, and inflated.
          "Body: 372 bytes, SHA-256 19bc47a37ee17256159fafe265a60137c2cfb5fad235298863f8ccd3ea929c11\n",
          "Inflated: 10240 bytes, SHA-256 e96760a87768717bcebcfd25ddc7d46b4dbc95a4b0014def080c08539f7d90d0\n"}},
        // A deflated body that is no whole zlib stream, or that inflates past the client's 16 MiB
        // body limit (the bomb is 64 MiB of zeros), is a failure, not a result.
        {base + "/scenario/deflate-truncated",
         1,
         {"Body: 368 bytes", "Inflated: failed\n",
          "mox-http-get: the deflated body of /scenario/deflate-truncated cannot be inflated"}},
        {base + "/scenario/bomb",
         1,
         {"Inflated: failed\n", "mox-http-get: the deflated body of /scenario/bomb cannot be inflated",
          "past 16777216 bytes"}},
        {base + "/scenario/close-mid-body",
         1,
         {"mox-http-get: GET /scenario/close-mid-body from 127.0.0.1:", "before the response was complete"}},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/",
         1,
         {"mox-http-get: cannot connect to 127.0.0.1:", "connection refused (1225)"}},
        {"https://127.0.0.1/", 2, {"only http:// URLs are supported"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.url);
        const ToolRun run = RunTool(c.url);
        EXPECT_EQ(run.status, c.status) << run.output;
        for (const std::string& line : c.lines)
            EXPECT_NE(run.output.find(line), std::string::npos) << line << " not in:\n" << run.output;
    }
}

} // namespace
