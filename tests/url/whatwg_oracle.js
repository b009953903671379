// Parses every string of a JSON array (the file named by the first
// argument) with the WHATWG URL parser built into node, and prints one JSON
// array: for each input either null (no URL) or the parts of the URL.
'use strict';
const fs = require('fs');
const inputs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const results = inputs.map((input) => {
  let url;
  try {
    url = new URL(input);
  } catch (e) {
    return null;
  }
  return [url.href, url.protocol, url.username, url.password, url.hostname, url.port, url.pathname, url.search,
          url.hash];
});
process.stdout.write(JSON.stringify(results));
