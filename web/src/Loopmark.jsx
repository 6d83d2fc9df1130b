// The logo: a figure-eight loop on a rounded tile, drawn in the page's own colour tokens so it follows
// the light and dark appearance.
export default function Loopmark({ size = 24 }) {
  return (
    <svg
      className="loopmark"
      width={size}
      height={size}
      viewBox="0 0 80 80"
      aria-hidden="true"
      xmlns="http://www.w3.org/2000/svg"
    >
      <rect className="loopmark-tile" x="0" y="0" width="80" height="80" rx="18" />
      <svg x="8.5" y="22.4" width="63" height="35.3" viewBox="0 0 100 56">
        <path
          className="loopmark-loop"
          d="M18 28 C18 10 42 10 50 28 C58 46 82 46 82 28 C82 10 58 10 50 28 C42 46 18 46 18 28 Z"
          fill="none"
          strokeWidth="8.5"
          strokeLinejoin="round"
        />
      </svg>
    </svg>
  );
}
