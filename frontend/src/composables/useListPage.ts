import { computed, reactive, ref, shallowRef, type ComputedRef, type Ref, type ShallowRef } from 'vue'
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

// The list page pattern: a filter, the last answer, a loading flag, the pager and the export of
// the current filter. A failed load keeps the previous answer on screen and shows the error;
// when loads overlap only the latest one's answer is kept.
export function useListPage<Q extends object, D>(options: ListPageOptions<Q, D>): ListPage<Q, D> {
  const query = reactive(options.defaults()) as Q
  const data = shallowRef<D | null>(null)
  const loading = ref(false)
  const { exporting, run } = useExport()
  let latest = 0

  async function reload(): Promise<void> {
    const mine = ++latest
    loading.value = true
    try {
      const answer = await options.load({ ...query })
      if (mine === latest) data.value = answer
    } catch (e) {
      if (mine === latest) toast.err(errorText(e))
    } finally {
      if (mine === latest) loading.value = false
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
