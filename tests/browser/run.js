// Runs the status page's browser tests: installs the locked packages on first use, then
// hands over to Node's test runner. Usage: node run.js (QV7_BINARY names the program).
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const here = __dirname;
if (!fs.existsSync(path.join(here, 'node_modules', 'playwright-core'))) {
  const npm = spawnSync('npm', ['ci', '--no-audit', '--no-fund'], { cwd: here, stdio: 'inherit' });
  if (npm.status !== 0) process.exit(npm.status ?? 1);
}
const run = spawnSync(process.execPath, ['--test', '--test-concurrency=1', 'status_page.test.js'],
                      { cwd: here, stdio: 'inherit' });
process.exit(run.status ?? 1);
