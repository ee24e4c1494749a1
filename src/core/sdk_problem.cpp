/*
 * Creates and relabels the core's problems and lays them out for console and debug messages.
 * SDKErrorf wraps a cause and records the calling function; RepurposeSDKProblem hands an existing
 * problem to a function further up. Both get the name through FunctionName from the caller's
 * source location. That name goes into the ID, which is computed on each call, so an ID read
 * before relabelling can differ from one read after.
 */
#include "core/sdk_problem.h"

#include <string_view>

namespace tarnwick::core {

std::string FunctionName(const std::source_location& where, const std::string& componentName) {
  // function_name() reads like "Result<int> tarnwick::core::Foo::Bar(int) const": keep the
  // qualified name between the return type and the parameter list.
  std::string_view full = where.function_name();
  // Counts open template brackets, so that a "(" or a space inside "Result<void(int)>" or
  // "map<int, int>" does not end or split the name.
  int depth = 0;
  size_t open = full.size();
  for (size_t i = 0; i < full.size(); ++i) {
    char c = full[i];
    if (c == '<') ++depth;
    else if (c == '>') --depth;
    else if (c == '(' && depth == 0) {
      open = i;
      break;
    }
  }
  std::string_view head = full.substr(0, open);
  depth = 0;
  size_t start = 0;
  // The name starts after the last space outside brackets: "Result<int> a::Foo::Bar" gives
  // "a::Foo::Bar". A constructor has no return type, so start stays 0 and all of it is kept.
  for (size_t i = 0; i < head.size(); ++i) {
    char c = head[i];
    if (c == '<') ++depth;
    else if (c == '>') --depth;
    else if (c == ' ' && depth == 0) start = i + 1;
  }
  std::string name(head.substr(start));
  std::string prefix = componentName + "/";
  if (!componentName.empty() && name.starts_with(prefix)) name.erase(0, prefix.size());
  return name;
}

std::string SDKProblem::GetID() const {
  return CreateIDHash("sdk", {GetBaseSignature(), Function});
}

OrderedMaps SDKProblem::GetConsoleOrderedMaps() const {
  OrderedMaps m;
  m.Add("id", GetID());
  m.Add("summary", kestro->Summary);
  m.Add("severity", kestro->Severity);
  m.Add("function", Function);
  // The component is dereferenced, so it must be set before a problem is printed.
  m.Add("component", ComponentMap(*kestro->Component));
  return m;
}

OrderedMaps SDKProblem::GetDebugOrderedMaps() const {
  OrderedMaps m = GetConsoleOrderedMaps();
  std::vector<OrderedMaps> frames;
  for (const auto& f : stack) {
    OrderedMaps frame;
    frame.Add("function", f.Function);
    frame.Add("file", f.File);
    frame.Add("line", int64_t{f.Line});
    frames.push_back(std::move(frame));
  }
  m.Add("stack", std::move(frames));
  if (coreProblem) {
    auto cp = std::make_shared<OrderedMaps>();
    cp->Add("id", coreProblem->ID);
    cp->Add("function", coreProblem->Function);
    m.Add("core_problem", cp);
  }
  // Each cause adds its own debug map, so the causes nest until one has no causedBy.
  if (kestro->causedBy)
    m.Add("caused_by", std::make_shared<OrderedMaps>(kestro->causedBy->GetDebugOrderedMaps()));
  return m;
}

std::shared_ptr<SDKProblem> SDKErrorf(const Error& cause, std::string summary,
                                      std::string discriminator,
                                      std::shared_ptr<ProblemComponent> component,
                                      std::source_location where) {
  auto p = std::make_shared<SDKProblem>();
  // The name is copied first because `component` is moved away below.
  std::string componentName = component ? component->Name : std::string();
  p->Function = FunctionName(where, componentName);
  p->kestro = kestroProblemf(cause, kSeverityError, std::move(component), std::move(summary),
                             std::move(discriminator));
  // The nearest SDKProblem stays reachable as nativeCausedBy but is not listed as the cause. From
  // one of the core's own, the ID and function are copied, so relabelling it later does not alter
  // them, and its HTTP problem becomes the cause.
  if (auto lower = platform::FindInChain<SDKProblem>(cause)) {
    p->kestro->nativeCausedBy = lower;
    p->kestro->causedBy = nullptr;
    if (lower->kestro->Component && lower->kestro->Component->Name == kCoreModuleName) {
      p->coreProblem = sparseSDKProblem{lower->GetID(), lower->Function};
      if (lower->httpProblem) p->kestro->causedBy = lower->httpProblem;
    }
  }
  // Must follow the block above, whose causedBy it clears again. A problem of the core keeps the
  // HTTP problem aside in httpProblem, where a problem raised from it can pick it up.
  if (auto http = platform::FindInChain<HTTPProblem>(cause); http && componentName == kCoreModuleName) {
    p->httpProblem = http;
    p->kestro->causedBy = nullptr;
  }
  return p;
}

Error RepurposeSDKProblem(const Error& err, const std::string& discriminator,
                          std::source_location where) {
  if (!err) return nullptr;
  auto problem = platform::FindInChain<SDKProblem>(err);
  if (!problem) return err;
  if (!discriminator.empty()) problem->kestro->discriminator = discriminator;
  // The function is the caller's, but the prefix to remove is that of the problem's own component.
  problem->Function =
      FunctionName(where, problem->kestro->Component ? problem->kestro->Component->Name : "");
  return problem;
}

}  // namespace tarnwick::core
