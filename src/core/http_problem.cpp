/*
 * Presents a failed HTTP operation as a problem by joining a KestroProblem, which supplies
 * summary, severity, component and cause, with the response the service gave. The id and the
 * console map draw on both; the debug map starts from the console map and adds the response and
 * the causes. The id and the maps need kestro to be set first, and the maps its component too, as
 * httpErrorf does.
 */
#include "core/http_problem.h"

#include "core/error_body.h"

namespace tarnwick::core {

std::string HTTPProblem::GetID() const {
  return CreateIDHash("http", {GetBaseSignature(), OperationID,
                               std::to_string(Response ? Response->StatusCode : 0)});
}

std::string HTTPProblem::getErrorCode() const {
  if (!Response) return {};
  // The core:: prefix is needed because the member's own name hides the free function here.
  if (const auto* object = Response->GetResultAsMap()) return core::getErrorCode(*object);
  return {};
}

OrderedMaps HTTPProblem::GetConsoleOrderedMaps() const {
  OrderedMaps m;
  m.Add("id", GetID());
  m.Add("summary", kestro->Summary);
  m.Add("severity", kestro->Severity);
  m.Add("operation_id", OperationID);
  m.Add("status_code", int64_t{Response ? Response->StatusCode : 0});
  if (std::string code = getErrorCode(); !code.empty()) m.Add("error_code", code);
  m.Add("component", ComponentMap(*kestro->Component));
  if (Response) {
    if (std::string id = Response->Headers.Get("x-request-id"); !id.empty()) m.Add("request_id", id);
    if (std::string id = Response->Headers.Get("x-correlation-id"); !id.empty())
      m.Add("correlation_id", id);
  }
  return m;
}

OrderedMaps HTTPProblem::GetDebugOrderedMaps() const {
  OrderedMaps m = GetConsoleOrderedMaps();
  auto response = std::make_shared<OrderedMaps>();
  if (Response) {
    response->Add("status_code", int64_t{Response->StatusCode});
    auto headers = std::make_shared<OrderedMaps>();
    for (const auto& [name, values] : Response->Headers.Entries()) headers->Add(name, values);
    response->Add("headers", headers);
    // The debug copy shows an undecoded body as the result, as text.
    if (Response->Result) response->Add("result", *Response->Result);
    else if (!Response->RawResult.empty()) response->Add("result", Response->RawResult);
  }
  m.Add("response", response);
  // The cause builds its own debug map, so a chain of problems comes out nested.
  if (kestro->causedBy) m.Add("caused_by", std::make_shared<OrderedMaps>(kestro->causedBy->GetDebugOrderedMaps()));
  return m;
}

std::shared_ptr<HTTPProblem> httpErrorf(std::string summary, std::shared_ptr<DetailedResponse> response) {
  auto p = std::make_shared<HTTPProblem>();
  // The component is empty but still an object, because the console map dereferences it.
  p->kestro = kestroProblemf(nullptr, kSeverityError, std::make_shared<ProblemComponent>(),
                             std::move(summary), "");
  p->Response = response ? std::move(response) : std::make_shared<DetailedResponse>();
  return p;
}

}  // namespace tarnwick::core
