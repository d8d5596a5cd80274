import { watch } from 'vue'
import { useRoute, type LocationQuery } from 'vue-router'

// The dashboard's shortcuts open a page's entry form with "?new=1".
export const asksForNew = (query: LocationQuery): boolean => query.new === '1'

// Call the answer once the page has loaded; it opens the form when the address asks for it.
// Arriving at the same page again with "?new=1" opens it as well.
export function useNewParam(open: () => void | Promise<void>): () => Promise<void> {
  const route = useRoute()
  watch(
    () => route.query.new,
    (now, before) => {
      if (now === '1' && before !== '1') void open()
    },
  )
  return async () => {
    if (asksForNew(route.query)) await open()
  }
}
