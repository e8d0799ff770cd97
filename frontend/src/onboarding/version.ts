/** The version this page was built as; the release notes of this version carry the same. */
export const RELEASE_VERSION = '0.2.33';
