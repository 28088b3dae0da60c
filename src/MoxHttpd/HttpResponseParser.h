#pragma once

#include "MoxHttpd/HttpMessageParser.h"
#include "MoxHttpd/HttpResponse.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace MoxHttpd
{

// The client side's parser: the answers to one request at a time. Interim answers (1xx, RFC 9110
// §15.2) are read and passed over, noted for the owner's log; only the upgrade's 101, to a request
// that asked to switch protocols, is final.
class CHttpResponseParser : public HttpMessageParser
{
public:
    CHttpResponseParser() = default;
    ~CHttpResponseParser() = default;

    // RFC 9112 §4: "HTTP/1.1 200 OK", the reason phrase optional ("HTTP/1.1 200"): a version, a
    // blank and a status of three digits 100-599, then a blank and the reason or nothing.
    bool ParseStartLine(const std::string& line) override;
    CHttpResponse* GetMessage() const override { return m_message.get(); }
    void DiscardMessage() override;
    // Hands the completed response to the caller; the next Parse starts a new one.
    std::unique_ptr<CHttpResponse> TakeMessage();

    // Whether the request being answered asked to switch protocols (RFC 9110 §7.8): its 101 answer
    // is then final. A 101 to a request that asked for none is refused (§15.2.2). True until set.
    void SetUpgradeAsked(bool asked) { m_upgradeAsked = asked; }
    // The statuses of the interim answers passed over since the last call, in order.
    std::vector<std::uint16_t> TakeInterimStatuses() { return std::move(m_interim); }

protected:
    EHead judgeHead(std::string& reason) override;
    bool refusesSpaceBeforeColon() const override { return false; }
    bool hasNoBody() const override;
    bool bodyEndsAtClose() const override;

private:
    std::unique_ptr<CHttpResponse> m_message;
    std::string m_version;
    bool m_upgradeAsked = true;
    std::vector<std::uint16_t> m_interim;
};

} // namespace MoxHttpd
