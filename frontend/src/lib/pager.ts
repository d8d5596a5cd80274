export interface PagerWindow {
  pages: number[]
  prevDisabled: boolean
  nextDisabled: boolean
}

export function pagerWindow(page: number, totalPage: number): PagerWindow {
  const last = Math.max(1, totalPage)
  let start = Math.max(1, page - 2)
  const end = Math.min(last, start + 4)
  start = Math.max(1, end - 4)
  const pages: number[] = []
  for (let n = start; n <= end; n++) pages.push(n)
  return { pages, prevDisabled: page <= 1, nextDisabled: page >= totalPage }
}

// The page number a request should move to, or null when it must emit nothing.
export function pagerTarget(requested: number, page: number, totalPage: number): number | null {
  if (requested < 1 || requested > totalPage || requested === page) return null
  return requested
}
