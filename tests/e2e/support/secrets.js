// What the tests that store secrets share: whether they run inside the throw-away keyring, and a
// search of the program's files for a secret that must not be there.
import fs from 'node:fs';
import path from 'node:path';

// Saving a key or a token writes to the credential store: only inside the throw-away keyring that
// the test command starts (tests/keyring/with_keyring.sh), never the keyring of whoever runs this.
export const privateKeyring = process.env.TESSARY_TEST_KEYRING === 'private';

/** The files under `folder` whose bytes contain `needle`. */
export function filesContaining(folder, needle) {
  const found = [];
  for (const entry of fs.readdirSync(folder, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile()) continue;
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    if (fs.readFileSync(file).includes(needle)) found.push(file);
  }
  return found;
}
