// Lint of the joined page script: every name a page file uses is declared in it or exported by an
// earlier file, and no name is declared twice in one scope.
export default [
  {
    files: ['**/*.js'],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'script',
      globals: Object.fromEntries([
        'window', 'document', 'navigator', 'localStorage', 'fetch', 'setTimeout', 'clearTimeout',
        'setInterval', 'clearInterval', 'URL', 'URLSearchParams', 'Intl', 'TextDecoder',
        'ResizeObserver', 'MutationObserver', 'IntersectionObserver', 'encodeURIComponent', 'performance',
        'requestAnimationFrame', 'cancelAnimationFrame', 'Image', 'MessageChannel',
      ].map((n) => [n, 'readonly'])),
    },
    linterOptions: { reportUnusedDisableDirectives: 'off' },
    rules: {
      'no-undef': 'error',
      'no-redeclare': 'error',
      'no-shadow-restricted-names': 'error',
      'no-dupe-keys': 'error',
      'no-const-assign': 'error',
      'no-func-assign': 'error',
    },
  },
];
