import { api } from '../api'
import { ref, type Ref } from 'vue'
import { errorText } from '../api/backend'
import type { ExportRequest } from '../api/export'
import { toast } from '../lib/toast'

export interface ExportFlow {
  exporting: Ref<boolean>
  run(req: ExportRequest): Promise<void>
}

// "导出成功" on success; the refusal's message unless the user cancelled the save dialog; a
// rejection's text. A second press while one runs does nothing.
export function useExport(): ExportFlow {
  const exporting = ref(false)
  async function run(req: ExportRequest): Promise<void> {
    if (exporting.value) return
    exporting.value = true
    try {
      const res = await api.exportExcel(req)
      if (res.ok) toast.ok('导出成功')
      else if (res.kind !== 'cancelled') toast.err(res.message)
    } catch (e) {
      toast.err(errorText(e))
    } finally {
      exporting.value = false
    }
  }
  return { exporting, run }
}
