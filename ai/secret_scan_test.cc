#include "ai/secret_scan.h"

#include <gtest/gtest.h>

#include "base/repo_paths.h"
#include "tests/support/git_fixture.h"
#include "tests/support/real_git.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::GitRepo;
using testing_support::TempDir;
using Kinds = std::vector<std::string>;

// Made-up values in the shapes of real ones; none of them was ever issued.
const std::string AWS = "AKIA" + std::string("QX7Z2M4K9B3N6P8R");
const std::string GITHUB = "ghp_" + std::string("a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8");
const std::string PRIVATE_KEY_LINE = "-----BEGIN " + std::string("RSA PRIVATE KEY-----");

// Real secrets, and what only resembles one: a warning that cries wolf teaches users to click
// through it.
TEST(SecretScan, KindsFoundOnOneLine) {
  const std::pair<std::string, Kinds> cases[] = {
      {PRIVATE_KEY_LINE, {"private_key"}},
      {"-----BEGIN OPENSSH PRIVATE KEY-----", {"private_key"}},
      {"  \"-----BEGIN PGP PRIVATE KEY BLOCK-----\\n\"", {"private_key"}},
      {"-----BEGIN PUBLIC KEY-----", {}},
      {"-----BEGIN CERTIFICATE-----", {}},
      {"aws_key = '" + AWS + "'", {"aws_access_key"}},
      {"id=" + AWS + "9", {}},  // one character too long for the shape
      {"token: " + GITHUB, {"github_token"}},
      {"see https://example.invalid/ghp_short", {}},
      {"SLACK=xoxb-1234567890-abcdefghij", {"slack_token"}},
      {"key=AIzaSyA1234567890abcdefghijklmnopqrstuv", {"google_api_key"}},
      {"OPENAI_API_KEY=sk-proj-Ab12Cd34Ef56Gh78Ij90Kl", {"api_key"}},
      {"stripe.api_key = \"sk_live_4eC39HqLyjWDarjtT1zdp7dc\"", {"stripe_key"}},
      {"className='sk-loading-spinner-component-large'", {}},
      {"run the task-1234567890abcdefghijk now", {}},
      {"password = \"Zx9!qR2#mK7$vL4p\"", {"secret_assignment"}},
      {"  \"client_secret\": \"8f14e45fceea167a5a36dedd4bea2543\",", {"secret_assignment"}},
      {"DB_PASSWORD=f3K9x2LmQ8zR4tW7", {"secret_assignment"}},
      {"$config['api_key'] => 'a8F3k2M9x7Q4z1R6'", {"secret_assignment"}},
      {"db_password = \"password\"", {}},
      {"password: correcthorsebatterystaple", {}},
      {"api_key = os.environ[\"API_KEY_2024_PRODUCTION\"]", {}},
      {"secret: ${DEPLOY_SECRET_2024_VALUE}", {}},
      {"token: \"{{ vault_token_2024_abcdef }}\"", {}},
      {"if token == \"abcdef1234567890abcdef\":", {}},
      {"TOKEN_LENGTH = 1234567890123456", {}},
      {"let tokenizer = buildTokenizer(config2024abcdefg)", {}},

      // .env files, also as written on Windows (each line keeps its CR).
      {"DB_PASSWORD=Zx8kq2Lw9vB4nR7tY1mP\r", {"secret_assignment"}},
      {"APP_ENV=production\r", {}},
      {"SESSION_SECRET=9f8e7d6c5b4a39281706f5e4d3c2b1a0", {"secret_assignment"}},
      {"REDIS_PASSWORD=hunter2!x", {"secret_assignment"}},
      {"DATABASE_URL=postgres://app:Zx8kq2Lw9vB4nR7t@db.internal:5432/shop", {"url_password"}},
      {"DATABASE_URL=postgres://postgres:postgres@localhost:5432/dev", {}},
      {"DATABASE_URL=postgres://app:${DB_PASSWORD}@db:5432/shop", {}},
      {"SECRET_KEY=changeme-before-deploying-2024", {}},
      {"API_KEY=<your-api-key>", {}},
      {"API_KEY=your_api_key_here_123", {}},
      {"AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", {}},
      {"AWS_SECRET_ACCESS_KEY=q8Jd2LkX9vRt4ZmWp7NcY3bHs6FgQa1Ue5TiVo0K", {"secret_assignment"}},
      {"PASSWORD_MIN_LENGTH=12", {}},
      // YAML: Kubernetes, CI and application settings.
      {"  token_endpoint: https://auth.example.com/oauth2/v1/token", {}},
      {"      secretName: frontend-shop-tls-2024", {}},
      {"    tokenizer: bert-base-uncased-v2", {}},
      {"  password: ${{ secrets.DEPLOY_PASSWORD_2024 }}", {}},
      {"  client_secret: \"3f2b8c1e5a6d4e7f9a0b1c2d3e4f5a6b\"", {"secret_assignment"}},
      {"  password: \"S3cure!Pass\"", {"secret_assignment"}},
      {"  password_file: /run/secrets/db-password-2024", {}},
      {"  credentials: vault-prod-credentials-v3", {}},
      // JSON.
      {"  \"access_token\": \"ya29a0AfH6SMBx7kq2Lw9vB4nR7tY1mPzQ\",", {"secret_assignment"}},
      {"  \"token_url\": \"https://oauth2.googleapis.com/token\",", {}},
      {"  \"secretRef\": \"payments-api-keys-2024\",", {}},
      {"  \"password\": \"********\",", {}},
      // Source code.
      {"const apiKey = process.env.OPENAI_API_KEY_2024;", {}},
      {"    password = settings.DATABASE_PASSWORD_V2", {}},
      {"export const tokenStorageKey = 'auth-token-v2';", {}},
      {"    private static final String SECRET = \"kQ9x2LmZ8vR4tW7pN3bY6cH1\";", {"secret_assignment"}},
  };
  for (const auto& [line, kinds] : cases) EXPECT_EQ(secret_kinds_in_line(line), kinds) << line;
}

std::vector<AiChangedFile> changes(std::initializer_list<std::pair<std::string, bool>> entries) {
  std::vector<AiChangedFile> list;
  for (const auto& [path, untracked] : entries) list.push_back(AiChangedFile{path, untracked});
  return list;
}

TEST(SecretScan, FindingsNameFileLineAndKindButNeverTheValue) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "repo");
  repo.commit_file("config.py", "a = 1\nold_token = '" + GITHUB + "'\nb = 2\nc = 3\n", "initial");
  repo.commit_file("name with space.txt", "x\n", "second");
  // Line 2 removed (its secret still travels), line 4 added with another.
  repo.write("config.py", "a = 1\nb = 2\nc = 3\naws = '" + AWS + "'\n");
  repo.write("name with space.txt", "x\npassword=f3K9x2LmQ8zR4tW7\n");
  repo.write("keys/deploy.txt", "comment\n" + PRIVATE_KEY_LINE + "\nMIIEow\n");
  std::string binary = "\x89PNG" + AWS;
  binary += '\0';
  repo.write("pic.png", binary);
  // Windows line ends, in a new file and in a changed one.
  repo.write("three.env", "APP_ENV=production\r\nDB_PASSWORD=Zx8kq2Lw9vB4nR7tY1mP\r\nLOG_LEVEL=info\r\n");
  repo.commit_file("win.ini", "[db]\r\nhost=localhost\r\n", "windows file");
  repo.write("win.ini", "[db]\r\nhost=localhost\r\npassword=q7W!e4Rt9Yu\r\n");
  const AiDiff diff = prepare_ai_diff(
      repo.path().string(),
      {{"keys/deploy.txt"}, {"config.py"}, {"pic.png"}, {"name with space.txt"}, {"three.env"}, {"win.ini"}},
      changes({{"config.py", false},
               {"name with space.txt", false},
               {"keys/deploy.txt", true},
               {"pic.png", true},
               {"three.env", true},
               {"win.ini", false}}),
      real_run_git(), resolve_repo_file);

  const std::vector<SecretFinding> expected = {
      {"config.py", 2, "github_token"},
      {"config.py", 4, "aws_access_key"},
      {"name with space.txt", 2, "secret_assignment"},
      {"win.ini", 3, "secret_assignment"},
      {"keys/deploy.txt", 2, "private_key"},
      {"three.env", 2, "secret_assignment"},
  };
  const std::vector<SecretFinding> found = find_likely_secrets(diff);
  EXPECT_EQ(found, expected);
  // What the page is told (path, line, kind) never holds the value.
  for (const SecretFinding& finding : found) {
    for (const std::string& secret : {AWS, GITHUB, std::string("f3K9x2LmQ8zR4tW7"), std::string("BEGIN")}) {
      EXPECT_EQ((finding.path + finding.kind).find(secret), std::string::npos) << secret;
    }
  }
}

}  // namespace
