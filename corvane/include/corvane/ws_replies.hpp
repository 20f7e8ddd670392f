#pragma once

#include <boost/json/value.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/card_records.hpp"
#include "corvane/operation_result.hpp"

// Every reply the signing service sends a page, as the text of one frame: compact
// JSON, members sorted by name at every depth.
namespace corvane {

// {"info":"Bağlandı"}, once after the WebSocket handshake.
std::string greeting_reply();

// {"result":[records]}: one record per certificate of `data`, none when there is no data. The
// listing's messages are not sent and its errors go to the log only (the handler's part).
std::string certificate_list_reply(const OperationResult<std::vector<CertificateInfo>>& listing);

// {"info":"PIN veya Slot ID eksik, UI’dan bekleniyor..."} before a window-assisted wait.
std::string waiting_notice_reply();

// With data: {"errors":[…],"messages":[…],"result":data}. Without: {"error":"İmzalama
// başarısız","errors":[…],"messages":[…]}. Data that is JSON null counts as none, as it does on
// the worker's wire.
std::string signing_reply(const OperationResult<boost::json::value>& signing);
std::string signing_reply(const OperationResult<SignatureData>& signing);

// {"error":"Eksik parametreler"}
std::string missing_parameters_reply();

// {"error":"Geçersiz hash formatı"}
std::string invalid_hash_reply();

// {"error":"PIN veya Slot ID alınamadı (timeout)"} when the window gave no slot and PIN in time.
std::string timeout_reply();

// The page's form of the records: a certificate record and the data of a signature.
boost::json::value page_json(const CertificateInfo& certificate);
boost::json::value page_json(const SignatureData& signature);

// What stands in for an operation whose blocking task broke down (`reason` describes how):
// no data, no messages, one error.
OperationResult<SignatureData> signing_task_failure(std::string_view reason);
OperationResult<std::vector<CertificateInfo>> listing_task_failure(std::string_view reason);

}  // namespace corvane
