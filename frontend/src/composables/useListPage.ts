import { computed, getCurrentInstance, nextTick, reactive, ref, shallowRef, watch, type ComputedRef, type Ref, type ShallowRef } from 'vue'
import { onBeforeRouteLeave, useRoute, useRouter, type LocationQuery } from 'vue-router'
import { errorText } from '../api/backend'
import { EXPORT_ROWS, type ExportRequest } from '../api/export'
import { toast } from '../lib/toast'
import { useExport } from './useExport'

export interface ListPageOptions<Q extends object, D> {
  // A fresh filter with every field at its default (called again by reset).
  defaults: () => Q
  load: (query: Q) => Promise<D>
  // The export request of this page, from the current filter already set to page 1 of 10000.
  exportAs?: (query: Q) => ExportRequest
}

export interface PagerProps {
  page: number
  pageSize: number
  total: number
  totalPage: number
}

export interface ListPage<Q extends object, D> {
  query: Q
  data: ShallowRef<D | null>
  loading: Ref<boolean>
  exporting: Ref<boolean>
  // The pager's properties from the last answer (page 1 of 1, nothing, before it).
  pager: ComputedRef<PagerProps>
  reload(): Promise<void>
  search(): Promise<void>
  reset(): Promise<void>
  goto(page: number): Promise<void>
  exportList(): Promise<void>
}

const hasPaging = (q: object): q is { page: number; pageSize: number } => 'page' in q && 'pageSize' in q

function numberField(d: unknown, key: string, fallback: number): number {
  const v = typeof d === 'object' && d !== null ? (d as Record<string, unknown>)[key] : undefined
  return typeof v === 'number' ? v : fallback
}

type Fields = Record<string, unknown>

// The filter fields that differ from their defaults, as address texts.
function addressOf(query: object, fresh: object): Record<string, string> {
  const out: Record<string, string> = {}
  for (const [key, def] of Object.entries(fresh)) {
    const v = (query as Fields)[key]
    if (v !== def && v !== undefined && v !== null) out[key] = String(v)
  }
  return out
}

// Sets the filter fields the address names, each read as its default's type; answers whether the
// address named any.
function applyAddress(query: object, fresh: object, address: Record<string, unknown>): boolean {
  let named = false
  for (const [key, def] of Object.entries(fresh)) {
    const raw = address[key]
    if (typeof raw !== 'string') continue
    named = true
    if (typeof def === 'number') {
      const n = Number(raw)
      ;(query as Fields)[key] = Number.isFinite(n) ? n : def
    } else if (typeof def === 'boolean') {
      ;(query as Fields)[key] = raw === 'true'
    } else {
      ;(query as Fields)[key] = raw
    }
  }
  return named
}

const sameTexts = (a: Record<string, unknown>, b: Record<string, unknown>) =>
  Object.keys(a).length === Object.keys(b).length && Object.entries(a).every(([k, v]) => b[k] === v)

// Each list page as the user left it, by route path: the filter (as in the address) and the
// scroll position of the page area.
const leftAs = new Map<string, { address: Record<string, string>; scroll: number }>()
export function forgetListPages(): void {
  leftAs.clear()
}
// The page area that scrolls (the frame's main part).
const pageArea = () => document.querySelector<HTMLElement>('[data-scroll="page"]')

// The list page pattern: a filter, the last answer, a loading flag, the pager and the export of
// the current filter. A failed load keeps the previous answer on screen and shows the error;
// when loads overlap only the latest one's answer is kept.
// On a routed page the filter and the page live in the address (only what differs from the
// defaults), so a reload keeps them; coming back to the page without them, from a profile or
// from the menu, restores the list as it was left, scroll position included.
export function useListPage<Q extends object, D>(options: ListPageOptions<Q, D>): ListPage<Q, D> {
  const query = reactive(options.defaults()) as Q
  const data = shallowRef<D | null>(null)
  const loading = ref(false)
  const { exporting, run } = useExport()
  let latest = 0

  const routed = !!getCurrentInstance()?.appContext.config.globalProperties.$router
  const route = routed ? useRoute() : null
  const router = routed ? useRouter() : null
  const path = route?.path ?? ''
  let scrollBack: number | null = null
  if (route) {
    const fresh = options.defaults()
    const kept = leftAs.get(path)
    if (!applyAddress(query, fresh, route.query) && kept) applyAddress(query, fresh, kept.address)
    if (kept && sameTexts(addressOf(query, fresh), kept.address)) scrollBack = kept.scroll
    onBeforeRouteLeave(() => {
      const entry = leftAs.get(path)
      if (entry) entry.scroll = pageArea()?.scrollTop ?? 0
    })
    // The address changed under the page (the menu entry, or an address typed): follow it.
    watch(
      () => route.query,
      (now: LocationQuery) => {
        if (route.path !== path) return
        const fresh = options.defaults()
        const wanted = addressOf(applyCopy(fresh, now), fresh)
        const names = Object.keys(fresh).some((k) => typeof now[k] === 'string')
        if (names && !sameTexts(wanted, addressOf(query, fresh))) {
          Object.assign(query, applyCopy(fresh, now))
          void reload()
        } else {
          writeAddress()
        }
      },
    )
  }
  function applyCopy(fresh: Q, address: LocationQuery): Q {
    const copy = { ...fresh }
    applyAddress(copy, fresh, address)
    return copy
  }

  function writeAddress(): void {
    if (!route || !router || route.path !== path) return
    const fresh = options.defaults()
    const own = addressOf(query, fresh)
    const entry = leftAs.get(path)
    leftAs.set(path, { address: own, scroll: entry && sameTexts(entry.address, own) ? entry.scroll : 0 })
    const others = Object.fromEntries(Object.entries(route.query).filter(([k]) => !(k in fresh)))
    const next = { ...others, ...own }
    if (!sameTexts(next, route.query as Fields)) void router.replace({ path, query: next })
  }

  async function reload(): Promise<void> {
    const mine = ++latest
    loading.value = true
    writeAddress()
    try {
      const answer = await options.load({ ...query })
      if (mine === latest) data.value = answer
    } catch (e) {
      if (mine === latest) toast.err(errorText(e))
    } finally {
      if (mine === latest) loading.value = false
    }
    if (mine === latest && scrollBack !== null) {
      const top = scrollBack
      scrollBack = null
      await nextTick()
      const area = pageArea()
      if (area) area.scrollTop = top
    }
  }

  function search(): Promise<void> {
    if (hasPaging(query)) query.page = 1
    return reload()
  }

  function reset(): Promise<void> {
    const fresh = options.defaults()
    if (hasPaging(query) && hasPaging(fresh)) {
      fresh.pageSize = query.pageSize
      fresh.page = 1
    }
    Object.assign(query, fresh)
    return reload()
  }

  function goto(page: number): Promise<void> {
    if (hasPaging(query)) query.page = page
    return reload()
  }

  function exportList(): Promise<void> {
    if (!options.exportAs) return Promise.resolve()
    const filter = { ...query }
    if (hasPaging(filter)) {
      filter.page = 1
      filter.pageSize = EXPORT_ROWS
    }
    return run(options.exportAs(filter))
  }

  const pager = computed<PagerProps>(() => {
    const d = data.value
    return {
      page: numberField(d, 'page', 1),
      pageSize: numberField(d, 'pageSize', hasPaging(query) ? query.pageSize : 20),
      total: numberField(d, 'total', 0),
      totalPage: numberField(d, 'totalPage', 1),
    }
  })

  return { query, data, loading, exporting, pager, reload, search, reset, goto, exportList }
}
