// The repository feature's values as the page reads them. Member order is part of the reply.
#include "repo/repo_json.h"

Json to_json(const ChangeEntry& entry) {
  Json out = Json::object();
  out["path"] = entry.path;
  out["status"] = entry.status;
  out["staged"] = entry.staged;
  out["unstaged"] = entry.unstaged;
  out["untracked"] = entry.untracked;
  out["conflicted"] = entry.conflicted;
  // The submodule text is reduced to a flag. A missing member does not prove an ordinary file:
  // changes read through the version 1 status carry no submodule text.
  if (!entry.submodule.empty()) out["submodule"] = true;
  if (!entry.orig_path.empty()) out["old_path"] = entry.orig_path;
  return out;
}

// The switch has no default, so a compiler that warns about enumerations can point out a state
// left out here. The return after it serves values outside the enumeration.
const char* action_state_name(ActionState state) {
  switch (state) {
    case ActionState::modify: return "modify";
    case ActionState::commit: return "commit";
    case ActionState::push: return "push";
    case ActionState::pull: return "pull";
    case ActionState::clean: return "clean";
  }
  return "clean";
}

const char* action_label(ActionState state) {
  switch (state) {
    case ActionState::modify: return "待暂存";
    case ActionState::commit: return "待提交";
    case ActionState::push: return "待推送";
    case ActionState::pull: return "待拉取";
    case ActionState::clean: return "干净";
  }
  return "干净";
}

namespace {

// A default-constructed Json is null, so an absent text still leaves its member in the reply.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

}  // namespace

Json to_json(const RepositoryEntry& entry) {
  Json out = Json::object();
  out["id"] = entry.id;
  out["name"] = entry.name;
  out["relative_path"] = entry.relative_path;
  out["path"] = entry.path;
  out["is_git"] = entry.is_git;
  out["branch"] = entry.branch;
  out["clean"] = entry.clean;
  out["ahead"] = entry.ahead;
  out["behind"] = entry.behind;
  out["staged"] = entry.staged;
  out["modified"] = entry.modified;
  out["untracked"] = entry.untracked;
  out["has_remote"] = entry.has_remote;
  out["remote_name"] = optional_text(entry.remote_name);
  out["remote_repo_name"] = optional_text(entry.remote_repo_name);
  out["remote_url"] = optional_text(entry.remote_url);
  out["upstream"] = optional_text(entry.upstream);
  // Seconds since the epoch, as Git's %ct gives them; null when no commit time could be read, as
  // in a repository without commits.
  out["last_updated"] = entry.last_updated ? Json(*entry.last_updated) : Json();
  // For a plain folder get_repo_status_read returns before it fills the project, the state or the
  // operation, so these members would carry only defaults.
  if (entry.is_git) {
    out["project_stage"] = entry.project.stage;
    out["project_stage_label"] = entry.project.stage_label;
    out["project_stage_color"] = entry.project.stage_color;
    out["project_description"] = entry.project.description;
    out["action_state"] = action_state_name(entry.action_state);
    out["action_label"] = action_label(entry.action_state);
    out["operation"] = optional_text(entry.operation);
    out["conflicted"] = entry.conflicted;
    // To be read before "clean" and the counts: when reading the changes fails, the list stays
    // empty, which sets clean to true and leaves the counts at 0.
    out["read_error"] = optional_text(entry.read_error);
    out["detached"] = entry.detached;
  }
  return out;
}

// The caller's member name must differ from "error", or the second assignment would overwrite the
// message.
Json to_json(const GitFailure& failure, const char* git_text_member) {
  Json out = Json::object();
  out["error"] = failure.message;
  out[git_text_member] = failure.git_text;
  return out;
}

Json to_json(const RemoteOutcome& outcome) {
  Json out = Json::object();
  out["id"] = outcome.id;
  out["success"] = !outcome.failure;
  if (outcome.failure) {
    // Merges the failure's members into this object, so "error" and "details" sit beside "id" and
    // "success" instead of in a nested object.
    out.update(to_json(*outcome.failure, "details"));
  } else {
    out["output"] = outcome.output;
  }
  return out;
}

Json to_json(const PullAllResult& result) {
  Json results = Json::array();
  for (const RemoteOutcome& outcome : result.results) results.push_back(to_json(outcome));
  Json skipped = Json::array();
  // A braced list made up of pairs that start with a string becomes an object, here {"id": …,
  // "reason": …}.
  for (const SkippedPull& skip : result.skipped) skipped.push_back(Json{{"id", skip.id}, {"reason", skip.reason}});
  return Json{{"results", std::move(results)}, {"skipped", std::move(skipped)}};
}

Json to_json(const FetchAllProgress& progress) {
  Json failed = Json::array();
  // Goes through the RemoteOutcome writer, so a failed fetch has the same members here as in a
  // single reply, "success": false included.
  for (const RemoteOutcome& outcome : progress.failed) failed.push_back(to_json(outcome));
  Json out = Json::object();
  out["running"] = progress.running;
  out["cancelled"] = progress.cancelled;
  out["total"] = progress.total;
  out["done"] = progress.done;
  out["active"] = progress.active;
  out["failed"] = std::move(failed);
  return out;
}

namespace {

// Keeps the hash members present in every history reply: a branch without a remote counterpart
// gives null, not a missing member.
Json null_if_absent(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

Json to_json(const CommitRecord& commit) {
  return Json{{"hash", commit.hash},       {"short_hash", commit.short_hash}, {"subject", commit.subject},
              {"message", commit.message}, {"timestamp", commit.timestamp},   {"author", commit.author}};
}

// The commits keep the order of the history, and a history without commits gives an empty array.
Json to_json(const CommitHistory& history) {
  Json commits = Json::array();
  for (const CommitRecord& commit : history.commits) commits.push_back(to_json(commit));
  return Json{{"local_hash", null_if_absent(history.local_hash)},
              {"remote_hash", null_if_absent(history.remote_hash)},
              {"commits", std::move(commits)}};
}
