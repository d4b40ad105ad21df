// The repository feature's values as the page reads them: the only writer of their JSON, used by
// the endpoints.
#pragma once

#include "base/json_file.h"
#include "git/commit_history.h"
#include "repo/remote_sync.h"
#include "repo/status.h"

Json to_json(const ChangeEntry& entry);
// A non-repository entry has exactly the first eighteen members.
Json to_json(const RepositoryEntry& entry);

// The state as the page names it ("modify" …), and the word the user reads ("待暂存" …).
const char* action_state_name(ActionState state);
const char* action_label(ActionState state);

// {"error": message, <git_text_member>: Git's text}. Fetch has always named Git's text
// "details", push and pull "output".
Json to_json(const GitFailure& failure, const char* git_text_member);
// {id, success, output} or {id, success, error, details}.
Json to_json(const RemoteOutcome& outcome);
Json to_json(const PullAllResult& result);
// {running, cancelled, total, done, active: [id], failed: [{id, success, error, details}]}
Json to_json(const FetchAllProgress& progress);  // {results: [...], skipped: [{id, reason}]}

// {hash, short_hash, subject, message, timestamp, author}
Json to_json(const CommitRecord& commit);
// {local_hash, remote_hash, commits}; an absent hash is null.
Json to_json(const CommitHistory& history);
