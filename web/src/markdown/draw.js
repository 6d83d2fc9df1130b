// The React elements of what the worker posts (markdown/render.js): each record is one call of the
// JSX runtime, made here as the page's own.
import { Fragment, jsx, jsxs } from 'react/jsx-runtime';
import { FRAGMENT } from './fragment.js';

export function toElement(value) {
  if (value === null || typeof value !== 'object') return value;
  const { t: type, p: props, k: key, c: children, s: many } = value;
  const all = children === undefined ? props : { ...props, children: Array.isArray(children) ? children.map(toElement) : toElement(children) };
  return (many ? jsxs : jsx)(type === FRAGMENT ? Fragment : type, all, key);
}
