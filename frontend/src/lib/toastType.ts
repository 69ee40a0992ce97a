/** How a page-wide notice is coloured; plain modules take a toast function typed by this. */
export type ToastType = 'info' | 'success' | 'error'
