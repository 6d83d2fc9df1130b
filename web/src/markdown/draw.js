// The DOM of what the worker posts (markdown/render.js): each record is one call of the JSX runtime,
// made here into the element React would make of it, without React: a long note's hundreds of
// thousands of elements then cost React nothing to draw, and nothing to take away when the user
// moves on to another note.
import { FRAGMENT } from './fragment.js';

// React's names of the attributes a note's elements can carry, where they are not the attribute's.
const ATTRIBUTES = { className: 'class', htmlFor: 'for' };
// The attributes that React writes empty when true and leaves out when false; it writes any other
// true or false as its text.
const BOOLEAN = new Set(['checked', 'disabled', 'hidden', 'open', 'readOnly', 'required', 'reversed', 'selected']);
// React sets an input's type, then whether it is checked, after its other attributes.
const LAST = ['type', 'checked'];

function setProp(element, name, value) {
  if (value === null || value === undefined) return;
  if (name === 'style') {
    for (const [property, setting] of Object.entries(value)) element.style[property] = setting;
    return;
  }
  // React leaves an emptied source out, so that nothing asks for the page itself again.
  if (name === 'src' && value === '') return;
  const attribute = ATTRIBUTES[name] ?? (BOOLEAN.has(name) ? name.toLowerCase() : name);
  if (BOOLEAN.has(name)) {
    if (value) element.setAttribute(attribute, '');
  } else {
    element.setAttribute(attribute, String(value));
  }
}

function setProps(element, props) {
  const last = element.localName === 'input' ? LAST : [];
  for (const name in props) if (!last.includes(name)) setProp(element, name, props[name]);
  for (const name of last) setProp(element, name, props[name]);
}

// Appends the nodes of `value` (a record, a text, or a list of them) to `parent`.
export function appendRecord(parent, value) {
  if (value === null || value === undefined || typeof value === 'boolean') return;
  if (Array.isArray(value)) {
    for (const child of value) appendRecord(parent, child);
    return;
  }
  if (typeof value !== 'object') {
    parent.appendChild(document.createTextNode(String(value)));
    return;
  }
  if (value.t === FRAGMENT) {
    appendRecord(parent, value.c);
    return;
  }
  const element = document.createElement(value.t);
  setProps(element, value.p);
  appendRecord(element, value.c);
  parent.appendChild(element);
}
