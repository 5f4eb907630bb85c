// Texts the page hosts show: key chip labels and the countdown clock.

export const CODE_LABELS = Object.freeze({
  Space: 'space', Backspace: '⌫', Enter: '⏎', Escape: 'Esc', Tab: '⇥', CapsLock: '⇪',
  ShiftLeft: '⇧', ShiftRight: '⇧', ControlLeft: '⌃', ControlRight: '⌃',
  AltLeft: '⌥', AltRight: '⌥', MetaLeft: '⌘', MetaRight: '⌘',
  Backquote: '`', Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']',
  Backslash: '\\', Semicolon: ';', Quote: "'", Comma: ',', Period: '.', Slash: '/',
  NumLock: 'Num', NumpadDivide: '/', NumpadMultiply: '*', NumpadSubtract: '-',
  NumpadAdd: '+', NumpadEnter: '⏎', NumpadDecimal: '.',
});

// The chip label of a key: the table's symbol, the letter or digit of the
// code; then, when `key` is given and is one character, that character in
// upper case; else the code's first four characters.
export function formatKeyLabel(code, key) {
  const c = String(code ?? '');
  if (Object.prototype.hasOwnProperty.call(CODE_LABELS, c)) return CODE_LABELS[c];
  const m = /^Key([A-Za-z])$/.exec(c) || /^Digit([0-9])$/.exec(c) || /^Numpad([0-9])$/.exec(c);
  if (m) return m[1];
  if (typeof key === 'string' && [...key].length === 1) return key.toUpperCase();
  return c.slice(0, 4);
}

export function codeToLabel(code) {
  return formatKeyLabel(code);
}

// "MM:SS" of a number of seconds: the LED clock's text.
export { formatClock } from '../engine/deskPet/overlays.js';
