// The name that stands for React's Fragment in what the worker posts, as a symbol cannot be posted.
export const FRAGMENT = '#fragment';
