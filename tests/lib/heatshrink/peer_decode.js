// Decodes LZSS streams with heatshrink-ts, a decoder nobody here wrote.
// Usage: node peer_decode.js TOOLS_DIR MANIFEST
// Each manifest line: window_sz2 TAB lookahead_sz2 TAB stream file TAB output file.
'use strict';
const fs = require('fs');
const path = require('path');

const [toolsDir, manifest] = process.argv.slice(2);
const { HeatshrinkDecoder } = require(path.join(toolsDir, 'node_modules', 'heatshrink-ts'));
let count = 0;
for (const line of fs.readFileSync(manifest, 'utf8').split('\n')) {
  if (line.trim() === '') continue;
  const [window, lookahead, input, output] = line.split('\t');
  const decoder = new HeatshrinkDecoder(Number(window), Number(lookahead), 1024);
  decoder.process(new Uint8Array(fs.readFileSync(input)));
  fs.writeFileSync(output, Buffer.from(decoder.getOutput()));
  count++;
}
console.log(`peer_decode: ${count} streams decoded`);
