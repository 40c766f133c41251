// The page scripts exactly as the program embeds them (page-scripts/<name>.js).
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../../', import.meta.url));

export function scriptText(name) {
  return readFileSync(`${root}${name}.js`, 'utf8');
}
